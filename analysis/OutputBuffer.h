// Text gathered in memory and written to a stream in large pieces.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

class TOutputBuffer {
public:
    explicit TOutputBuffer(std::FILE *out) : out_(out) { text_.reserve(kChunk + 4096); }
    std::string &Text() { return text_; }
    // Writes the text once a chunk is full.
    bool Drain() { return text_.size() < kChunk || Flush(); }
    bool Flush() {
        const bool ok = text_.empty() || std::fwrite(text_.data(), 1, text_.size(), out_) == text_.size();
        if (!ok && errno == 0) errno = EIO;
        text_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::FILE *out_;
    std::string text_;
};
