#pragma once
// How the byte streams, the viewer and the codecs hand data to each other:
// a source of single bytes, a window onto the bytes such a source holds
// ready, and a source of whole blocks. Each carries a context pointer, so two
// streams can be open at once; none holds any state of its own.

#include <cstddef>
#include <cstdint>
#include <span>

// The next byte 0-255, or a negative value at the end of the data.
struct byte_source {
    int (*next)(void* context) = nullptr;
    void* context = nullptr;
    int operator()() const { return next(context); }
};

// The bytes a byte_source holds ready, for a reader that takes many at once:
// ready() gives the bytes its next calls would deliver without reading more,
// take(count) consumes count of them just as that many calls would. A reader
// with no window (present() false) calls the source byte by byte.
struct byte_window {
    std::span<const std::uint8_t> (*ready_bytes)(void* context) = nullptr;
    void (*take_bytes)(void* context, std::size_t count) = nullptr;
    void* context = nullptr;
    bool present() const { return ready_bytes != nullptr; }
    std::span<const std::uint8_t> ready() const { return ready_bytes(context); }
    void take(std::size_t count) const { take_bytes(context, count); }
};

// Fills as much of the span as the data allow: the count stored, short of the
// span's size only at the end of the data. How the codecs hand whole blocks
// to the transfer loop.
struct block_source {
    std::size_t (*fill)(void* context, std::span<std::uint8_t> out) = nullptr;
    void* context = nullptr;
    std::size_t operator()(std::span<std::uint8_t> out) const { return fill(context, out); }
};

// The bytes of a source of blocks one at a time, through a small buffer: how
// the viewer reads the block decoders. fill(span) fills the span as a
// block_source does.
struct block_buffer {
    std::uint8_t held[512];
    std::size_t position = 0;
    std::size_t count = 0;

    template <class Fill>
    int next(Fill fill) {
        if (position == count) {
            count = fill(std::span<std::uint8_t>(held));
            position = 0;
            if (count == 0) return -1;
        }
        return held[position++];
    }
};

// The sources of an object with int next(), of one with ready() and
// take(count), and of one with std::size_t fill(span).
template <class T>
byte_source source_of(T& object) {
    return {[](void* c) { return static_cast<T*>(c)->next(); }, &object};
}
template <class T>
byte_window window_of(T& object) {
    return {[](void* c) { return static_cast<T*>(c)->ready(); },
            [](void* c, std::size_t count) { static_cast<T*>(c)->take(count); }, &object};
}
template <class T>
block_source blocks_of(T& object) {
    return {[](void* c, std::span<std::uint8_t> out) { return static_cast<T*>(c)->fill(out); },
            &object};
}

// One span of bytes in memory read as a byte_source with its window: how the
// one-call entries over bytes (and the tests and benchmarks) feed the codecs.
struct memory_source {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;

    int next() { return position < data.size() ? data[position++] : -1; }
    std::span<const std::uint8_t> ready() const {
        return data.subspan(position < data.size() ? position : data.size());
    }
    void take(std::size_t count) { position += count; }
    byte_source source() { return source_of(*this); }
    byte_window window() { return window_of(*this); }
};
