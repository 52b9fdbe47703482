#pragma once
// What every test JACK server shares. The test servers take one machine-wide
// turn, so each kind keeps one name: jackd registers its name in a table of
// eight places that a server killed without a clean stop (as one is with a
// test process that a sanitizer ends) never gives back, and only a server of
// the same name takes such a place over.

namespace ks_test {

// Without real-time scheduling (-r). A client that a sanitizer or a loaded
// machine makes late for a cycle is neither thrown out for it (-Z) nor, after
// the half second jackd waits by default, taken for one that stopped
// answering (-t, in ms): jackd would send it an xrun notice, wait for its
// answer as briefly, and drop it as a broken connection.
inline constexpr const char* JACK_TEST_SERVER_OPTIONS[] = {"-r", "-Z", "-t", "10000"};

}  // namespace ks_test
