/*
 * Packs entries with make_zip and reads them back with read_zip, expecting the same names, bytes
 * and order. The writer must throw ZipError for duplicate or unsuitable names, and the reader must
 * throw on damaged input rather than return wrong data.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "zorovuder/services/render/zip_package.hpp"

using namespace zorovuder::services::render;

TEST(ZipPackage, RoundTripKeepsOrderNamesAndBytes) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += std::string(5000, '\x7f');
    const std::vector<ZipEntry> entries = {
        {"report.md", "# PL batch 7\n\n![Dashboard PLQY map](images/Dashboard PLQY map.png)\n"},
        {"images/Halvex-Logo_Name4_.png", png},
        {"images/Dashboard PLQY map.png", std::string(100000, 'a')},
        {"images/Ünïcode η.png", "x"},
        {"empty.txt", ""},
    };
    std::string zip = make_zip(entries);
    // 22 bytes is the size of the end record alone, the smallest possible archive.
    ASSERT_GT(zip.size(), 22u);
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
    // The entries hold over 105,000 bytes, nearly all repeated characters, so storing them
    // uncompressed would far exceed this limit.
    EXPECT_LT(zip.size(), 20000u) << "entries are not compressed";
    auto back = read_zip(zip);
    // Must be an ASSERT, since the loop indexes back by the size of entries.
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].data, entries[i].data) << entries[i].name;
    }
    // Another reader agrees.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        const std::string path = ::testing::TempDir() + "zv-package-test.zip";
        std::ofstream(path, std::ios::binary) << zip;
        EXPECT_EQ(std::system(("unzip -tqq '" + path + "'").c_str()), 0);
        std::remove(path.c_str());
    }
}

TEST(ZipPackage, EmptyArchiveIsValid) {
    EXPECT_TRUE(read_zip(make_zip({})).empty());
}

TEST(ZipPackage, RefusesNamesThatEscapeTheFolder) {
    for (const char* name : {"", "/etc/passwd", "../x", "images/../../x", "a//b", "./a", "images\\a.png", "C:evil",
                             "a/", "images/.."}) {
        EXPECT_THROW(make_zip({{name, "x"}}), ZipError) << name;
    }
    EXPECT_THROW(make_zip({{"a.png", "1"}, {"a.png", "2"}}), ZipError);
    // The explicit length keeps the NUL inside the name; a plain literal would end at "a".
    EXPECT_THROW(make_zip({{std::string("a\0b", 3), "1"}}), ZipError);
    // Dots are refused only when they form a whole path segment.
    EXPECT_NO_THROW(make_zip({{"images/a..b.png", "1"}, {"images/.hidden", "2"}}));
}

TEST(ZipPackage, ReadingGarbageFailsClearly) {
    EXPECT_THROW(read_zip("not a zip file at all"), ZipError);
    std::string zip = make_zip({{"a.txt", std::string(1000, 'z')}});
    zip[zip.size() / 2] ^= 0x55;
    // Which field the flipped byte hits depends on the compressed size, so any exception type is
    // accepted.
    EXPECT_ANY_THROW(read_zip(zip));
}
