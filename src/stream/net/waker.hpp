#pragma once
// Ends another thread's wait for a datagram (the `wake_fd` of
// `recv_datagram`): an eventfd that any thread sets and the waiting thread
// clears once it has woken. Without an eventfd (the system refused one) the
// wait simply runs to its limit.

namespace ks_stream::net {

class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // From any thread.
    void wake() const;
    // By the waiting thread: whether it was set, which it no longer is.
    bool woken() const;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace ks_stream::net
