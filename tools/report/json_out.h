// A small JSON writer for the probe subcommand: objects and arrays written
// in order into a string, commas and escaping taken care of.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/markup_text.h"

namespace dvtool {

// Calls chain, and each begin_ call needs its matching end_ call in nesting order. text() is a
// whole document only after the outermost container is closed. Inside an object pass a key, inside
// an array pass none.
class JsonOut {
  public:
    JsonOut &begin_object(const char *key = nullptr) { return open(key, '{'); }
    JsonOut &end_object() { return close('}'); }
    JsonOut &begin_array(const char *key = nullptr) { return open(key, '['); }
    JsonOut &end_array() { return close(']'); }

    JsonOut &field(const char *key, const std::string &v) {
        prefix(key);
        quote(v);
        return *this;
    }
    // Without this overload a string literal would pick the bool one, since pointer to bool is a
    // built-in conversion and std::string is not, and "frame" would come out as true. v must not
    // be null.
    JsonOut &field(const char *key, const char *v) { return field(key, std::string(v)); }
    JsonOut &field(const char *key, bool v) {
        prefix(key);
        out_ += v ? "true" : "false";
        return *this;
    }
    JsonOut &field(const char *key, int64_t v) {
        prefix(key);
        out_ += std::to_string(v);
        return *this;
    }
    JsonOut &field(const char *key, uint64_t v) {
        prefix(key);
        out_ += std::to_string(v);
        return *this;
    }
    JsonOut &field(const char *key, int v) { return field(key, static_cast<int64_t>(v)); }
    JsonOut &field(const char *key, unsigned v) { return field(key, static_cast<uint64_t>(v)); }
    // v must be finite: printf writes inf or nan otherwise, and JSON has no such numbers.
    JsonOut &field(const char *key, double v) {
        prefix(key);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6f", v);
        out_ += buf;
        return *this;
    }
    JsonOut &null_field(const char *key) {
        prefix(key);
        out_ += "null";
        return *this;
    }
    // Array elements.
    JsonOut &value(uint64_t v) { return field(nullptr, v); }
    JsonOut &value(const std::string &v) { return field(nullptr, v); }

    const std::string &text() const { return out_; }

  private:
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet

    // Writes the comma that separates this item from the one before, so nothing has to be taken
    // back at the end. For a then b in one object: a finds true and writes no comma, b finds false
    // and writes one.
    void prefix(const char *key) {
        if (!first_.empty()) {
            if (!first_.back()) out_ += ',';
            first_.back() = false;
        }
        if (key) {
            quote(key);
            out_ += ':';
        }
    }
    // prefix() has to run before the push, because the comma and the key belong to the parent
    // container.
    JsonOut &open(const char *key, char c) {
        prefix(key);
        out_ += c;
        first_.push_back(true);
        return *this;
    }
    JsonOut &close(char c) {
        out_ += c;
        first_.pop_back();
        return *this;
    }
    void quote(const std::string &raw) {
        const std::string s = valid_utf8(raw);
        out_ += '"';
        for (const char ch : s) {
            // Where char is signed, bytes from 0x80 up are negative and would pass the test for
            // control characters below.
            const auto u = static_cast<unsigned char>(ch);
            if (ch == '"' || ch == '\\') {
                out_ += '\\';
                out_ += ch;
            } else if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out_ += buf;
            } else {
                out_ += ch;
            }
        }
        out_ += '"';
    }
};

}  // namespace dvtool
