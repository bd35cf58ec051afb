#pragma once
// The FAT images of the volume tests: the committed fixtures (made by
// tests/fixtures/fat/make_images.sh), what every one of them holds, and a
// sector device in memory that keeps the order of its writes.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fat/fat.h"
#include "support/run_command.h"

// An image in memory. Every write is kept in order, so a test can rebuild the
// image as it was after any number of them (a program stopped there).
class memory_device : public fat_device {
   public:
    struct write_record {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    explicit memory_device(std::vector<std::uint8_t> image) : bytes(std::move(image)) {}
    bool read(std::uint64_t offset, std::uint8_t* data, std::size_t length) override {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(data, bytes.data() + offset, length);
        return true;
    }
    bool write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        if (fail_writes || offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(bytes.data() + offset, data, length);
        if (keep_writes) writes.push_back({offset, std::vector<std::uint8_t>(data, data + length)});
        return true;
    }
    bool flush() override {
        ++flushes;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<write_record> writes;
    bool keep_writes = false;
    bool fail_writes = false;
    int flushes = 0;
};

inline std::string fat_fixture_dir() {
    return std::string(AMBL_SOURCE_DIR) + "/tests/fixtures/fat";
}

// A committed image, unpacked ("floppy160" reads floppy160.img.gz).
inline std::vector<std::uint8_t> fixture_image(const std::string& name) {
    const command_result unpacked =
        run_command({"gzip", "-dc", fat_fixture_dir() + "/" + name + ".img.gz"});
    EXPECT_EQ(unpacked.status, 0) << name << ": " << unpacked.err;
    return {unpacked.out.begin(), unpacked.out.end()};
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// DOS date and time fields.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// What make_images.sh puts in every volume.
struct image_file {
    const char* path;
    std::string bytes;
    int attributes;
    fat_stamp stamp;
};

inline std::string data_bin() {
    std::string text;
    while (text.size() < 3000) text += "0123456789abcdefghij\n";
    return text.substr(0, 3000);
}

inline std::vector<image_file> image_files() {
    return {
        {"README.TXT",
         "hello from the image\r\n",
         0x00,
         {dos_time(13, 45, 30), dos_date(1994, 6, 15)}},
        {"DATA.BIN", data_bin(), 0x20, {dos_time(4, 5, 6), dos_date(2001, 2, 3)}},
        {"LONGFI~1.TXT", "long\n", 0x20, {dos_time(4, 5, 6), dos_date(2001, 2, 3)}},
        {"HIDDEN.SYS", "system", 0x27, {dos_time(13, 45, 30), dos_date(1994, 6, 15)}},
        {"SUB\\INNER.TXT", "inner\r\n", 0x20, {dos_time(23, 59, 58), dos_date(1999, 12, 31)}},
        {"SUB\\DEEP\\LAST.TXT", "last", 0x20, {dos_time(23, 59, 58), dos_date(1999, 12, 31)}},
    };
}

// One volume of an image file, and what it must mount as.
struct image_volume {
    const char* image;  // name without .img
    int partition;      // as fat_find_volume takes it
    fat_kind kind;
};

inline std::vector<image_volume> committed_volumes() {
    return {{"floppy160", 0, fat_kind::fat12},
            {"floppy1440", 0, fat_kind::fat12},
            {"disk", 1, fat_kind::fat16},
            {"disk", 5, fat_kind::fat32}};
}

// Everything read from a whole file, through the volume.
inline std::string read_whole(fat_volume& volume, const std::string& path, fat_status& status) {
    fat_file file;
    status = volume.open(path, fat_open_mode::read, file);
    if (status != fat_status::ok) return {};
    std::string text;
    std::uint8_t block[1000];
    for (;;) {
        std::uint32_t done = 0;
        status = volume.read(file, block, sizeof block, done);
        text.append(reinterpret_cast<const char*>(block), done);
        if (status != fat_status::ok || done == 0) break;
    }
    volume.close(file);
    return text;
}

inline std::string read_whole(fat_volume& volume, const std::string& path) {
    fat_status status = fat_status::ok;
    std::string text = read_whole(volume, path, status);
    EXPECT_EQ(status, fat_status::ok) << path;
    return text;
}

// The names a search lists, in directory order.
inline std::vector<std::string> listed(fat_volume& volume, const std::string& pattern,
                                       int attributes) {
    std::vector<std::string> names;
    fat_search search;
    fat_entry entry;
    for (fat_status status = volume.find_first(pattern, attributes, search, entry);
         status == fat_status::ok; status = volume.find_next(search, entry))
        names.push_back(entry.name);
    return names;
}

// Writes a whole new file through the volume.
inline fat_status put_file(fat_volume& volume, const std::string& path, const std::string& bytes) {
    fat_file file;
    fat_status status = volume.create(path, 0, file);
    if (status != fat_status::ok) return status;
    std::uint32_t done = 0;
    status = volume.write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size()), done);
    const fat_status closed = volume.close(file);
    return status != fat_status::ok ? status : closed;
}

// Checks that a volume holds exactly what make_images.sh put in it.
inline void expect_image_contents(fat_volume& volume, fat_kind kind, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(volume.ok()) << volume.problem();
    EXPECT_EQ(volume.kind(), kind);
    EXPECT_EQ(volume.label(), "AMBLTEST");
    // The label, the deleted GONE.TXT and the long-name entries are not listed.
    EXPECT_EQ(
        listed(volume, "*.*", FAT_HIDDEN | FAT_SYSTEM | FAT_DIRECTORY),
        (std::vector<std::string>{"README.TXT", "DATA.BIN", "LONGFI~1.TXT", "SUB", "HIDDEN.SYS"}));
    EXPECT_EQ(listed(volume, "*.*", 0),
              (std::vector<std::string>{"README.TXT", "DATA.BIN", "LONGFI~1.TXT"}));
    EXPECT_EQ(listed(volume, "\\sub\\*.*", FAT_DIRECTORY),
              (std::vector<std::string>{".", "..", "DEEP", "INNER.TXT"}));
    EXPECT_EQ(listed(volume, "*.TXT", 0), (std::vector<std::string>{"README.TXT", "LONGFI~1.TXT"}));
    EXPECT_EQ(listed(volume, "?????.*", FAT_DIRECTORY),
              (std::vector<std::string>{"DATA.BIN", "SUB"}));
    EXPECT_EQ(listed(volume, "*.*", FAT_VOLUME), (std::vector<std::string>{"AMBLTEST"}));
    for (const image_file& expected : image_files()) {
        SCOPED_TRACE(expected.path);
        fat_entry entry;
        ASSERT_EQ(volume.stat(expected.path, entry), fat_status::ok);
        EXPECT_EQ(entry.attributes, expected.attributes);
        EXPECT_EQ(entry.stamp.date, expected.stamp.date);
        EXPECT_EQ(entry.stamp.time, expected.stamp.time);
        EXPECT_EQ(entry.size, expected.bytes.size());
        EXPECT_EQ(read_whole(volume, expected.path), expected.bytes);
    }
    // Any case, either separator, "." and "..".
    EXPECT_EQ(read_whole(volume, "sub/deep/../inner.txt"), "inner\r\n");
    EXPECT_EQ(read_whole(volume, "\\.\\SUB\\.\\DEEP\\LAST.TXT"), "last");
    fat_entry entry;
    EXPECT_EQ(volume.stat("GONE.TXT", entry), fat_status::file_not_found);
    EXPECT_EQ(volume.stat("AMBLTEST", entry), fat_status::file_not_found) << "the label is no file";
    EXPECT_EQ(volume.stat("NOPE\\INNER.TXT", entry), fat_status::path_not_found);
    EXPECT_EQ(volume.stat("README.TXT\\X", entry), fat_status::path_not_found);
    ASSERT_EQ(volume.stat("SUB", entry), fat_status::ok);
    EXPECT_EQ(entry.attributes, FAT_DIRECTORY);
    // One file reached by two spellings has one location; another file another.
    fat_entry other;
    ASSERT_EQ(volume.stat("sub\\deep\\..\\INNER.TXT", entry), fat_status::ok);
    ASSERT_EQ(volume.stat("\\SUB\\inner.txt", other), fat_status::ok);
    EXPECT_EQ(entry.location, other.location);
    ASSERT_EQ(volume.stat("SUB\\DEEP\\LAST.TXT", other), fat_status::ok);
    EXPECT_NE(entry.location, other.location);
    const fat_space space = volume.free_space();
    EXPECT_GT(space.free_clusters, 0u);
    EXPECT_LT(space.free_clusters, space.total_clusters);
}
