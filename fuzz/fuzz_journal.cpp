// libFuzzer target for the undo journal's reader, which `dvmux undo` runs on
// a file it finds beside the file to restore: it must refuse anything the
// writer did not write whole, and never read outside what it was given.
//
// Input: a mode byte, then data. Mode bit 1 clear: the data is a journal,
// read as it is. Mode bit 1 set: the data describes records (per record a
// byte of offset step, a byte of length in DIF blocks, then the old bytes),
// which are written through the journal writer and read back; the reader
// must accept them and give back every record, and must refuse the journal
// with any one of its committed bytes changed (the byte is picked by the
// input's last two bytes).
//
// Invariants when the reader accepts: every record lies inside the edited
// file's size, after the one before it, its data inside the journal and
// matching its checksum; the in-memory and the callback reader agree.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/tool_error.h"
#include "output/undo_journal.h"

namespace {

[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_journal invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void check_accepted(const uint8_t *data, size_t size, const dvtool::journal_contents &c) {
    uint64_t end = 0;
    for (const dvtool::journal_record &r : c.records) {
        if (r.length == 0 || r.length > dvtool::kJournalMaxRecord) fail("record length", r.length);
        if (r.offset < end) fail("record order", static_cast<long>(r.offset));
        if (r.offset + r.length > c.id.size) fail("record beyond the file");
        if (r.data_at + r.length > size) fail("record data beyond the journal");
        if (dvtool::crc32(data + r.data_at, r.length) != r.old_crc) fail("record checksum");
        end = r.offset + r.length;
    }
    dvtool::journal_contents again;
    std::string why;
    const bool ok = dvtool::read_journal(
        [&](uint64_t offset, uint8_t *dst, size_t len) {
            if (offset > size || size - offset < len) return false;
            std::memcpy(dst, data + offset, len);
            return true;
        },
        size, again, why);
    if (!ok || again.records.size() != c.records.size()) fail("the two readers disagree");
}

std::vector<uint8_t> slurp(const std::string &path) {
    std::vector<uint8_t> b;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t k;
        while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + k);
        std::fclose(f);
    }
    return b;
}

void round_trip(const uint8_t *data, size_t size) {
    // Memory-backed when there is /dev/shm: the writer flushes every commit.
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_journal-" +
        std::to_string(getpid());
    std::remove(path.c_str());
    dvtool::file_identity id;
    id.size = 1u << 24;
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> journal;
    try {
        dvtool::journal_writer w(path, id);
        uint64_t at = 0;
        size_t i = 0;
        while (i + 2 <= size && offsets.size() < 64) {
            at += data[i];
            const uint32_t len = 80u * (1u + data[i + 1] % 4u);
            i += 2;
            std::vector<uint8_t> old(len, 0), fresh(len, 0xFF);
            for (uint32_t k = 0; k < len && i < size; ++k) old[k] = data[i++];
            w.add(at, old.data(), fresh.data(), len);
            offsets.push_back(at);
            at += len;
            if (data[i - 1] & 1) w.commit();
        }
        w.commit();
        journal = slurp(path);
    } catch (const dvtool::tool_error &) {
        fail("the writer failed");
    }
    std::remove(path.c_str());
    dvtool::journal_contents c;
    std::string why;
    if (!dvtool::read_journal(journal.data(), journal.size(), c, why))
        fail("refused its own journal");
    if (c.records.size() != offsets.size())
        fail("records lost", static_cast<long>(c.records.size()));
    for (size_t k = 0; k < offsets.size(); ++k)
        if (c.records[k].offset != offsets[k]) fail("record offset", static_cast<long>(k));
    check_accepted(journal.data(), journal.size(), c);
    // Any one committed byte changed is refused.
    if (size >= 2 && journal.size() > 0) {
        const size_t pick = (size_t{data[size - 2]} << 8 | data[size - 1]) % journal.size();
        journal[pick] ^= 0x01;
        if (dvtool::read_journal(journal.data(), journal.size(), c, why))
            fail("accepted a damaged journal", static_cast<long>(pick));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        round_trip(data + 1, size - 1);
        return 0;
    }
    dvtool::journal_contents c;
    std::string why;
    if (dvtool::read_journal(data + 1, size - 1, c, why))
        check_accepted(data + 1, size - 1, c);
    else if (why.empty())
        fail("refused without a reason");
    return 0;
}
