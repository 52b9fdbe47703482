#pragma once
// An outside reading of written settings text: python's tomllib (the Debian
// python) beside our own TOML value tree, both as JSON, so a test can check
// that another reader sees the same values.

#include <string>

#include <nlohmann/json.hpp>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/settings/toml/toml_value.hpp"

namespace ks_test {

// Our value tree as JSON; date-times become their text.
inline nlohmann::json toml_as_json(const ks_core::settings::toml::Value& v) {
    using K = ks_core::settings::toml::Kind;
    switch (v.kind()) {
        case K::Table: {
            nlohmann::json o = nlohmann::json::object();
            for (const auto& [k, e] : *v.table()) o[k] = toml_as_json(e);
            return o;
        }
        case K::Array: {
            nlohmann::json a = nlohmann::json::array();
            for (const auto& e : *v.array()) a.push_back(toml_as_json(e));
            return a;
        }
        case K::String: return *v.string();
        case K::Integer: return *v.integer();
        case K::Float: return *v.floating();
        case K::Boolean: return *v.boolean();
        case K::DateTime: return v.datetime()->text;
    }
    return nullptr;
}

// Our reading of `text` as JSON (null when it does not parse).
inline nlohmann::json our_toml_json(const std::string& text) {
    auto parsed = ks_core::settings::toml::parse(text);
    return parsed ? toml_as_json(*parsed) : nlohmann::json();
}

struct TomllibReading {
    bool ok = false;
    nlohmann::json value;  // what tomllib read, when ok
    std::string output;    // what python printed, for the failure message
};

// What python's tomllib reads from `text`.
inline TomllibReading tomllib_json(const std::string& text) {
    TempDir dir("ks-tomllib");
    const auto file = dir / "settings.toml";
    write_file(file, text);
    TomllibReading out;
    auto r = run_command(
        "/usr/bin/python3 -c 'import sys, tomllib, json; "
        "print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\")), ensure_ascii=False))' " +
        sh_quote(file.string()));
    out.output = r.output;
    if (r.status != 0) return out;
    out.value = nlohmann::json::parse(r.output, nullptr, false);
    out.ok = !out.value.is_discarded();
    return out;
}

}  // namespace ks_test
