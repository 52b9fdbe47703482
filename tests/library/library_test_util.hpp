/*
 * Gives tests a second way into a library file, through plain SQLite calls, so that they can check
 * what is stored without relying on the library's own reading code. Queries come back as lines of
 * text, which compare easily with literals. Failures are reported through gtest, so the helpers
 * belong inside a running test.
 */
#pragma once
// Helpers shared by the library tests: a private temporary folder and raw SQL.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "library/db/db.hpp"

namespace ks_test {

namespace fs = std::filesystem;

// The caller owns the connection and has to close it.
inline sqlite3* raw_open(const fs::path& p) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    return db;
}

inline void raw_exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
}

// All rows of a query as texts ("NULL" for NULL), columns joined by "|".
inline std::vector<std::string> rows(sqlite3* db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << " " << sql;
    // No statement means a failed prepare, already reported, or SQL with nothing to run.
    if (!st) return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c) line += "|";
            const auto* t = sqlite3_column_text(st, c);
            line += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        out.push_back(line);
    }
    sqlite3_finalize(st);
    return out;
}

inline std::string one(sqlite3* db, const std::string& sql) {
    auto r = rows(db, sql);
    return r.empty() ? std::string("<none>") : r.front();
}

// The same seed gives the same bytes, so a failure can be repeated.
inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

inline ks_library::db::Library must_open(const fs::path& p) {
    auto lib = ks_library::db::Library::open(p);
    EXPECT_TRUE(lib.has_value()) << (lib ? "" : lib.error().display());
    // There is no library to return, so the whole test program stops here.
    if (!lib) std::abort();
    EXPECT_FALSE(lib->notice.has_value()) << *lib->notice;
    return std::move(lib->library);
}

// Counts the statements started on a connection whose SQL begins with a prefix.
struct StatementCounter {
    std::string prefix;
    int count = 0;
    static int callback(unsigned, void* self, void* stmt, void*) {
        auto* c = static_cast<StatementCounter*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // The match is exact, so letter case and leading spaces in the SQL matter.
        if (sql && std::string_view(sql).starts_with(c->prefix)) ++c->count;
        return 0;
    }
    // SQLite keeps this object's address: it must stay in place until detach or the connection
    // closes. A connection holds one trace callback, so a second counter replaces the first.
    void attach(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementCounter::callback, this); }
    static void detach(sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
};

}  // namespace ks_test
