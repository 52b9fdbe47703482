// Nothing of its own: the benchmarks' precompiled header is made with this
// program.
int main() { return 0; }
