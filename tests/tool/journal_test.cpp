// The undo journal's reader accepts exactly what the writer wrote and
// refuses a journal that is damaged, cut short or of another format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/tool_error.h"
#include "output/undo_journal.h"

using namespace dvtool;

namespace {

// A file that cannot be opened gives an empty vector instead of an error, which read_journal then
// refuses as too short.
std::vector<uint8_t> slurp(const std::string &path) {
    std::vector<uint8_t> b;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        // An int, not a char, so that a 0xFF byte in the journal is not taken for EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return b;
}

// The process id in the name keeps test processes that run at the same time out of each other's
// journals.
std::string scratch(const char *name) {
    return std::string(DVMUX_TEST_WORK) + "/" + std::to_string(getpid()) + "-" + name;
}

// A journal of three records over a 1000-byte file, the last one committed
// in a second batch, and a fourth added but never committed.
struct sample_journal {
    std::vector<uint8_t> bytes;
    file_identity id;
    sample_journal() {
        const std::string path = scratch("sample.dvmux-undo");
        // journal_writer throws when its path exists, so a leftover from an earlier run has to go
        // first.
        std::remove(path.c_str());
        id.dev = 7;
        id.ino = 1234567;
        id.size = 1000;
        id.mtime_sec = 1700000000;
        id.mtime_nsec = 5;
        // Each fill value differs, so a record that stored or summed the wrong buffer shows up in
        // the checks.
        const std::vector<uint8_t> a(80, 0x11), b(80, 0x22), c(160, 0x33), d(80, 0x44);
        {
            journal_writer w(path, id);
            // The arguments are the file offset, the bytes before the edit, the bytes after it,
            // and their length.
            w.add(0, a.data(), b.data(), 80);
            w.add(400, b.data(), a.data(), 80);
            w.commit();
            w.add(600, c.data(), c.data(), 160);
            w.commit();
            w.add(900, d.data(), a.data(), 80);  // written, not committed
            // Read while the writer is still alive, so the image is what an interruption would
            // leave, the uncommitted record included.
            bytes = slurp(path);
        }
        std::remove(path.c_str());
    }
};

TEST(Journal, ReadsBackWhatWasCommitted) {
    const sample_journal s;
    journal_contents c;
    std::string why;
    ASSERT_TRUE(read_journal(s.bytes.data(), s.bytes.size(), c, why)) << why;
    EXPECT_EQ(c.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(c.id.dev, 7u);
    EXPECT_EQ(c.id.ino, 1234567u);
    EXPECT_EQ(c.id.size, 1000u);
    EXPECT_EQ(c.id.mtime_sec, 1700000000);
    EXPECT_EQ(c.id.mtime_nsec, 5u);
    EXPECT_FALSE(c.finished);
    // The fourth record is in the bytes but past the committed length, so it must not be counted.
    ASSERT_EQ(c.records.size(), 3u);
    EXPECT_EQ(c.records[1].offset, 400u);
    EXPECT_EQ(c.records[2].length, 160u);
    // The same fills as the sample's second record, which replaced 0x22 bytes with 0x11 ones.
    const std::vector<uint8_t> b(80, 0x22), a(80, 0x11);
    EXPECT_EQ(c.records[1].old_crc, crc32(b.data(), 80));
    EXPECT_EQ(c.records[1].new_crc, crc32(a.data(), 80));
    // data_at indexes the journal itself, and what lies there is the old data, the bytes an undo
    // puts back.
    EXPECT_EQ(s.bytes[c.records[1].data_at], 0x22);
    // A tail past the committed length is what an interruption leaves: it
    // is ignored, whatever it holds.
    std::vector<uint8_t> tail = s.bytes;
    tail.insert(tail.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(read_journal(tail.data(), tail.size(), c, why)) << why;
    EXPECT_EQ(c.records.size(), 3u);
    // The CRC-32 of IEEE 802.3 / zlib.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(digits, 9), 0xCBF43926u);
}

TEST(Journal, RefusesDamagedTruncatedAndForeignJournals) {
    const sample_journal s;
    // Drops the uncommitted record, a 32-byte record header and 80 data bytes. The header takes 72
    // bytes and the committed records 112, 112 and 192, so this is 488 of 600.
    const size_t committed = s.bytes.size() - 32 - 80;
    struct Case {
        const char *name;
        size_t at;    // byte to change (SIZE_MAX: none)
        size_t keep;  // bytes kept
        const char *why;
    };
    const size_t none = SIZE_MAX;
    // Offsets follow the layout: the header's checksum fills bytes 68 to 71, record 0 starts at 72
    // and record 1 at 72 + 112 = 184, and a record's data begins 32 bytes into it. Each row either
    // cuts or flips, never both.
    const Case cases[] = {
        {"empty", none, 0, "shorter than a journal's header"},
        {"half a header", none, 40, "shorter than a journal's header"},
        {"magic", 2, none, "not a dvmux undo journal"},
        {"header field", 20, none, "header is damaged"},
        {"header checksum", 69, none, "header is damaged"},
        {"cut inside a record's data", none, committed - 1, "truncated"},
        {"cut between committed records", none, 72 + 112, "truncated"},
        {"record kind", 72, none, "record 0 (journal byte 72) is damaged"},
        {"record offset", 72 + 112 + 9, none, "record 1 (journal byte 184) is damaged"},
        {"record data", 72 + 32 + 5, none, "record 0 (journal byte 72) is damaged (its bytes"},
        {"last record's data", committed - 1, none, "record 2"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> b = s.bytes;
        if (k.keep != none) b.resize(k.keep);
        // Flipping one bit changes the byte whatever it held, which storing a fixed value would
        // not guarantee.
        if (k.at != none) b[k.at] ^= 0x40;
        journal_contents c;
        std::string why;
        EXPECT_FALSE(read_journal(b.data(), b.size(), c, why));
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
    }
}

// Values a checksum cannot vouch for: a record beyond the end of the file,
// records out of order, another version.
TEST(Journal, RefusesWhatNoWriterMakes) {
    const std::string path = scratch("odd.dvmux-undo");
    file_identity id;
    id.size = 500;
    const std::vector<uint8_t> x(80, 1), y(80, 2);
    struct Case {
        const char *name;
        std::vector<uint64_t> offsets;
        const char *why;
    };
    // With 80-byte records and a 500-byte file, 460 + 80 = 540 runs past the end, and a record at
    // 150 starts before the one at 100 ends at 180.
    const Case cases[] = {
        {"beyond the end", {460}, "beyond the end of the edited file"},
        {"overlapping", {100, 150}, "overlaps or precedes"},
        {"backwards", {300, 100}, "overlaps or precedes"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::remove(path.c_str());
        std::vector<uint8_t> b;
        {
            journal_writer w(path, id);
            for (uint64_t off : k.offsets) w.add(off, x.data(), y.data(), 80);
            // Without the commit the reader would ignore these records and have nothing to refuse.
            w.commit();
            b = slurp(path);
        }
        journal_contents c;
        std::string why;
        EXPECT_FALSE(read_journal(b.data(), b.size(), c, why));
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
    }
    // Version 2, with a header checksum that matches.
    std::remove(path.c_str());
    std::vector<uint8_t> b;
    {
        journal_writer w(path, id);
        w.mark_finished();
        b = slurp(path);
    }
    journal_contents c;
    std::string why;
    // The untouched journal, with no records at all, must read well first, so that the refusal
    // below can only come from the version.
    ASSERT_TRUE(read_journal(b.data(), b.size(), c, why)) << why;
    EXPECT_TRUE(c.finished);
    b[8] = 2;
    const uint32_t crc = crc32(b.data(), 68);
    // The checksum covers the first 68 bytes and is stored after them, low byte first. Left stale,
    // it would make the reader report a damaged header instead of the version.
    for (int i = 0; i < 4; ++i) b[68 + i] = static_cast<uint8_t>(crc >> (8 * i));
    EXPECT_FALSE(read_journal(b.data(), b.size(), c, why));
    EXPECT_NE(why.find("journal version 2"), std::string::npos) << why;
    // An existing journal is never overwritten.
    EXPECT_THROW(journal_writer(path, id), tool_error);
    std::remove(path.c_str());
}

}  // namespace
