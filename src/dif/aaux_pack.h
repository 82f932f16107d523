// Bit layouts of the AAUX source and source control packs in bytes 3 to 7 of
// an audio DIF block: the IEC 61834 layout and the SMPTE 314M/370M layout.
#pragma once

#include <cstdint>

#include "dif/aaux_values.h"
#include "dif/dif_fields.h"

namespace dvmux {

// Writes the source pack into odd DIF sequences' block 0 and even
// sequences' block 3, the source control pack into block 1 (odd) and
// block 4 (even); every other block keeps bytes 3 to 7 as they are. Only
// Dseq and DBN of id are read.
void aaux_write_pack(uint8_t *block, const dif_id &id, const aaux_values &values);

void aaux_write_source(uint8_t *block, const aaux_source_values &v);
void aaux_write_control(uint8_t *block, const aaux_control_values &v);

}  // namespace dvmux
