#pragma once
// A stand-in for the library's writer in tests without the application.

#include <optional>
#include <utility>
#include <vector>

#include "app/writes/library_writes.hpp"
#include "library/db/db.hpp"

namespace ks_test {

// The library's writer for the playlist side's tests: each write runs on
// the given library and settles at once, or, while `hold` is set, waits
// until the test lets the held ones go (succeeding, or all failing with an
// error of its choosing).
class FakeWriter final : public kestruneplayer::writes::LibraryWriter {
  public:
    explicit FakeWriter(ks_library::db::Library& library) : library_(library) {}
    bool write(kestruneplayer::writes::WriteFn fn, kestruneplayer::writes::Settle settle) override {
        ++writes;
        if (!hold) {
            run(fn, settle, std::nullopt);
            return true;
        }
        held.emplace_back(std::move(fn), std::move(settle));
        return true;
    }
    // Runs the held writes in order; with `fail`, each fails with it instead
    // and nothing is stored.
    void release(std::optional<ks_library::db::LibraryError> fail = std::nullopt) {
        auto taken = std::move(held);
        held.clear();
        for (auto& [fn, settle] : taken) run(fn, settle, fail);
    }
    // A database error as the writer reports it.
    static ks_library::db::LibraryError locked() {
        return ks_library::db::LibraryError::sqlite(5, "database is locked");
    }

    bool hold = false;
    int writes = 0;
    std::vector<std::pair<kestruneplayer::writes::WriteFn, kestruneplayer::writes::Settle>> held;

  private:
    void run(const kestruneplayer::writes::WriteFn& fn, const kestruneplayer::writes::Settle& settle,
             const std::optional<ks_library::db::LibraryError>& fail) {
        std::optional<ks_library::db::LibraryError> error = fail;
        if (!error)
            if (auto done = fn(library_); !done) error = done.error();
        if (settle) settle(error ? &*error : nullptr);
    }
    ks_library::db::Library& library_;
};

}  // namespace ks_test
