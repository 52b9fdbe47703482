// Nothing of its own: the test programs' precompiled header is made with
// this program.
int main() { return 0; }
