// walk_probes.cpp -- the two probes that read beyond the header, through a caller's procedures: CUT's first line and PICT's version opcode.
#include "identify/readers.h"
#include "identify/walks.h"

namespace ravlo::identify {

const char *probeCut(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept {
    ProcsReader reader(procs, id);
    return walkCut(reader, header, moved);
}

const char *probePict(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept {
    ProcsReader reader(procs, id);
    return walkPict(reader, header, moved);
}

} // namespace ravlo::identify
