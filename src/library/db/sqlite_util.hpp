#pragma once
// Thin helpers over the SQLite C API, for the library's own sources only.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "library/db/db.hpp"

namespace ks_library::db {

inline LibraryError sqlite_error(sqlite3* conn) {
    return LibraryError::sqlite(sqlite3_extended_errcode(conn), sqlite3_errmsg(conn));
}

inline LibraryError sqlite_error(sqlite3* conn, int rc) {
    const char* msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    // sqlite3_errmsg may describe a later call; keep the code we were given.
    return LibraryError::sqlite(rc, msg ? msg : sqlite3_errstr(rc));
}

// A prepared statement. An owned one is finalized on destruction; a borrowed
// one (from a connection's cache) is reset and its bindings cleared instead.
class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3* conn, sqlite3_stmt* stmt, bool owned) : conn_(conn), stmt_(stmt), owned_(owned) {}
    Stmt(Stmt&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_), owned_(o.owned_) { o.stmt_ = nullptr; }
    Stmt& operator=(Stmt&&) = delete;
    Stmt(const Stmt&) = delete;
    ~Stmt() {
        if (!stmt_) return;
        if (owned_) {
            sqlite3_finalize(stmt_);
        } else {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }

    static Result<Stmt> prepare(sqlite3* conn, std::string_view sql) {
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(sqlite_error(conn));
        return Stmt(conn, s, true);
    }

    sqlite3_stmt* get() const { return stmt_; }

    Result<void> bind(int i, std::int64_t v) { return check(sqlite3_bind_int64(stmt_, i, v)); }
    Result<void> bind(int i, int v) { return check(sqlite3_bind_int64(stmt_, i, v)); }
    Result<void> bind(int i, double v) { return check(sqlite3_bind_double(stmt_, i, v)); }
    Result<void> bind(int i, std::string_view v) {
        return check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    Result<void> bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Result<void> bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Result<void> bind_blob(int i, std::span<const std::uint8_t> v) {
        return check(sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT));
    }
    Result<void> bind_null(int i) { return check(sqlite3_bind_null(stmt_, i)); }
    template <typename T>
    Result<void> bind(int i, const std::optional<T>& v) {
        if (!v) return bind_null(i);
        if constexpr (std::is_floating_point_v<T>)
            return bind(i, static_cast<double>(*v));
        else if constexpr (std::is_integral_v<T>)
            return bind(i, static_cast<std::int64_t>(*v));
        else
            return bind(i, *v);
    }

    // True while a row is ready, false when done.
    Result<bool> step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        (void)rc;
        return std::unexpected(sqlite_error(conn_));
    }
    // Steps to the end, ignoring rows.
    Result<void> run() {
        for (;;) {
            auto r = step();
            if (!r) return std::unexpected(r.error());
            if (!*r) return {};
        }
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    int type(int col) const { return sqlite3_column_type(stmt_, col); }
    bool is_null(int col) const { return type(col) == SQLITE_NULL; }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
    }
    std::span<const std::uint8_t> blob(int col) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n))
                 : std::span<const std::uint8_t>();
    }

private:
    Result<void> check(int rc) {
        if (rc == SQLITE_OK) return {};
        return std::unexpected(sqlite_error(conn_, rc));
    }
    sqlite3* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = true;
};

// Runs a script; the error of the first failing statement.
inline Result<void> exec(sqlite3* conn, const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(LibraryError::sqlite(sqlite3_extended_errcode(conn), std::move(text)));
}

// "ROLLBACK" when the connection is inside a transaction; its own failure ignored.
inline void rollback_if_open(sqlite3* conn) {
    if (!sqlite3_get_autocommit(conn)) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A single integer from a one-row query.
inline Result<std::int64_t> query_int(sqlite3* conn, std::string_view sql) {
    auto st = Stmt::prepare(conn, sql);
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return 0;
    return st->int64(0);
}

struct Library::Impl {
    sqlite3* conn = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache;
    // The thread this connection is kept to, once it is the UI thread's
    // (keep_to_ui_thread); none before.
    std::optional<std::thread::id> ui_thread;

    ~Impl() {
        for (auto& [sql, s] : cache) sqlite3_finalize(s);
        cache.clear();
        if (conn) sqlite3_close_v2(conn);
    }

    // A statement from the connection's cache, reset when it goes out of use.
    Result<Stmt> cached(std::string_view sql) {
        auto it = cache.find(std::string(sql));
        if (it != cache.end()) return Stmt(conn, it->second, false);
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(sqlite_error(conn));
        cache.emplace(std::string(sql), s);
        return Stmt(conn, s, false);
    }
};

}  // namespace ks_library::db
