// Bit-field access to DIF blocks, the DIF channel number and the audio block
// identifier.
#include <gtest/gtest.h>

#include <algorithm>

#include "dif/aaux_pack.h"
#include "dif/dif_fields.h"
#include "dvmux.h"

namespace dvmux {
namespace {

TEST(DifGetField, FieldsOfA5) {
    struct get_case {
        uint8_t hi, w, expected;
    };
    // 0xA5 = 1010 0101.
    const get_case cases[] = {
        {8, 3, 5}, {4, 1, 0}, {3, 1, 1}, {8, 8, 0xA5}, {8, 1, 1}, {1, 1, 1}, {6, 4, 0x9},
        {4, 4, 5}, {8, 0, 0}, {9, 1, 0}, {3, 4, 0},    {8, 9, 0}, {0, 0, 0}, {200, 1, 0},
    };
    const uint8_t block[4] = {0x00, 0x00, 0xA5, 0xFF};
    for (const get_case &c : cases) {
        EXPECT_EQ(dif_get_field(block, 2, c.hi, c.w), c.expected)
            << "hi " << int{c.hi} << " w " << int{c.w};
    }
    EXPECT_EQ(dif_get_field(block, 3, 8, 3), 7);
    EXPECT_EQ(dif_get_field(block, 1, 8, 8), 0);
}

TEST(DifSetField, WritesOnlyTheField) {
    struct set_case {
        uint8_t before, value, hi, w, after;
    };
    const set_case cases[] = {
        {0xFF, 3, 8, 3, 0x7F},
        {0x07, 1, 8, 1, 0x87},
        {0xFF, 0, 8, 1, 0x7F},
        {0x00, 5, 4, 3, 0x0A},
        {0xA5, 0, 8, 8, 0x00},
        {0x5A, 0xC3, 8, 8, 0xC3},
        {0xFF, 0, 1, 1, 0xFE},
        {0x00, 0x3F, 6, 6, 0x3F},
        {0x81, 0x18, 6, 6, 0x98},
        // Malformed fields change nothing.
        {0xA5, 0, 9, 1, 0xA5},
        {0xA5, 0, 3, 4, 0xA5},
        {0xA5, 0, 8, 9, 0xA5},
    };
    for (const set_case &c : cases) {
        uint8_t block[3] = {0x11, c.before, 0x22};
        dif_set_field(block, c.value, 1, c.hi, c.w);
        EXPECT_EQ(block[1], c.after) << "before " << int{c.before} << " value " << int{c.value}
                                     << " hi " << int{c.hi} << " w " << int{c.w};
        EXPECT_EQ(block[0], 0x11);
        EXPECT_EQ(block[2], 0x22);
    }
}

TEST(DifChannelNumber, FromFscAndFsp) {
    struct number_case {
        uint8_t byte1, expected;
    };
    const number_case cases[] = {
        {0x07, 0}, {0x0F, 1}, {0x03, 2}, {0x0B, 3}, {0x97, 0},
        {0xFF, 1}, {0x00, 2}, {0xF4, 0}, {0x08, 3}, {0xF3, 2},
    };
    for (const number_case &c : cases) {
        const uint8_t block[80] = {0x1F, c.byte1};
        EXPECT_EQ(dif_channel_number(block), c.expected) << int{c.byte1};
    }
    uint8_t header[80] = {};
    header[3] = 0x80;
    EXPECT_EQ(dif_get_field(header, FIELD_DSF), 1);
    header[3] = 0x7F;
    EXPECT_EQ(dif_get_field(header, FIELD_DSF), 0);
}

// The template of each DIF channel written into a block filled with 0xFF
// gives 7F, Dseq x 16 + FSC x 8 + FSP x 4 + 3, DBN; into a block of zeros
// the bits outside the fields stay 0, so the writer touches only its fields.
TEST(DifIdentifier, TemplateAndWrite) {
    struct id_case {
        uint8_t d, dseq, dbn;
        uint8_t on_ff[3];
        uint8_t on_zero[3];
    };
    const id_case cases[] = {
        {0, 0, 0, {0x7F, 0x07, 0x00}, {0x60, 0x04, 0x00}},
        {1, 9, 8, {0x7F, 0x9F, 0x08}, {0x60, 0x9C, 0x08}},
        {2, 11, 5, {0x7F, 0xB3, 0x05}, {0x60, 0xB0, 0x05}},
        {3, 5, 2, {0x7F, 0x5B, 0x02}, {0x60, 0x58, 0x02}},
    };
    for (const id_case &c : cases) {
        dif_id id{};
        id.dseq = c.dseq;
        id.dbn = c.dbn;
        ASSERT_EQ(dif_fill_id_template(c.d, id), DVMUX_OK);
        EXPECT_EQ(id.sct, 3);
        EXPECT_EQ(id.dseq, c.dseq);  // left as it was
        EXPECT_EQ(id.dbn, c.dbn);
        uint8_t ff[80];
        uint8_t zero[80] = {};
        std::fill(ff, ff + 80, uint8_t{0xFF});
        dif_write_id(ff, id);
        dif_write_id(zero, id);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ff[i], c.on_ff[i]) << int{c.d} << " byte " << i;
            EXPECT_EQ(zero[i], c.on_zero[i]) << int{c.d} << " byte " << i;
        }
        EXPECT_EQ(ff[3], 0xFF);
        EXPECT_EQ(zero[3], 0x00);
    }
    for (const uint8_t d : {uint8_t{4}, uint8_t{255}}) {
        dif_id id{};
        EXPECT_EQ(dif_fill_id_template(d, id), DVMUX_ERR_DIF_CHANNEL);
    }
}

// Which audio block of a DIF sequence gets which pack: in even sequences
// the source pack (0x50) goes to block 3 and the source control pack (0x51)
// to block 4, in odd sequences to blocks 0 and 1; all other blocks keep
// bytes 3 to 7. Worked for all 12 sequences of 625/50 and all 9 blocks.
TEST(AauxPackPlace, SourceAndControlBlocksBySequence) {
    constexpr uint8_t KEEP = 0xEE;  // byte 3 as the block had it
    constexpr uint8_t EVEN[9] = {KEEP, KEEP, KEEP, 0x50, 0x51, KEEP, KEEP, KEEP, KEEP};
    constexpr uint8_t ODD[9] = {0x50, 0x51, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP, KEEP};
    aaux_values values{};
    values.source.pack_header = AAUX_SOURCE_HEADER;
    values.control.pack_header = AAUX_CONTROL_HEADER;
    for (uint8_t q = 0; q < 12; ++q) {
        const uint8_t *expected =
            (q == 1 || q == 3 || q == 5 || q == 7 || q == 9 || q == 11) ? ODD : EVEN;
        for (uint8_t b = 0; b < 9; ++b) {
            uint8_t block[80];
            std::fill(block, block + 80, KEEP);
            dif_id id{};
            id.dseq = q;
            id.dbn = b;
            aaux_write_pack(block, id, values);
            EXPECT_EQ(block[3], expected[b]) << "sequence " << int{q} << " block " << int{b};
            if (expected[b] == KEEP) {
                EXPECT_TRUE(std::all_of(block, block + 80, [](uint8_t v) { return v == KEEP; }))
                    << "sequence " << int{q} << " block " << int{b};
            }
        }
    }
}

}  // namespace
}  // namespace dvmux
