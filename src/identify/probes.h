// probes.h -- identification's probes: module names, the header probes, the stream-walking probes, the probe order.
#pragma once

#include <cstdint>

#include "ravlo32.h"

namespace ravlo::identify {

// Bytes read from offset 0 of every subject before the probes run.
inline constexpr int32_t HEADER_SIZE = 100;
using Header = uint8_t[HEADER_SIZE];

// The module file names that identification answers with.  Constant data of
// the library: callers keep the pointer and never free or change the text.
inline constexpr char MODULE_SUN_RASTER[] = "ZORRAS32.DLL";
inline constexpr char MODULE_TIFF[] = "ZORTIF32.DLL";
inline constexpr char MODULE_GIF[] = "ZORGIF32.DLL";
inline constexpr char MODULE_PCX[] = "ZORPCX32.DLL"; // PCX and DCX alike
inline constexpr char MODULE_BMP[] = "ZORBMP32.DLL";
inline constexpr char MODULE_JPEG[] = "ZORJPG32.DLL";
inline constexpr char MODULE_TARGA[] = "ZORTGA32.DLL";
inline constexpr char MODULE_EPS[] = "ZOREPS32.DLL";
inline constexpr char MODULE_CUT[] = "ZORCUT32.DLL";
inline constexpr char MODULE_PICT[] = "ZORPCT32.DLL";
inline constexpr char MODULE_PHOTO_CD[] = "ZORPCD32.DLL";
inline constexpr char MODULE_FLAT_FILE[] = "ZORFLT32.DLL";

// The working procedure record: the five procedures through which one
// identification reads its subject.  Lives for one call; holds no memoryBlock
// (the memory stream finds its block through the subject itself).
struct WorkingProcs {
    RavloOpenProc openProc;   // opens the subject
    RavloCloseProc closeProc; // closes the stream id
    RavloReadProc readProc;   // reads at the stream's position
    RavloWriteProc writeProc; // installed with the others, never called
    RavloSeekProc lseekProc;  // moves the stream's position
};

// ---- header probes ------------------------------------------------------------
// Each judges the 100-byte header alone and answers its module name or null.
// None reads the stream, allocates or writes anything.

// Magic 59 A6 6A 95, depth byte 15 of 1, 8 or 24, raster type (big-endian at
// 20) at most 5 or exactly 0xFFFF.
const char *probeSunRaster(const Header &header) noexcept;
// "II" 2A 00, then "MM" 00 2A.
const char *probeTiff(const Header &header) noexcept;
// "GIF8"; the version letters are not looked at.
const char *probeGif(const Header &header) noexcept;
// PCX (0A, version <= 5, encoding 1, bits per plane <= 16), then the DCX magic
// B1 68 DE 3A; both are the PCX module's.
const char *probePcxDcx(const Header &header) noexcept;
// "BM", then "BA".
const char *probeBmp(const Header &header) noexcept;
// FF D8 FF and a fourth byte of 0x20 or more, at offset 0 or any of 1 to 95.
const char *probeJpeg(const Header &header) noexcept;
// No signature: the fields of the 18-byte Targa header must be plausible.
const char *probeTarga(const Header &header) noexcept;
// "%!PS-Ado", the first eight characters of "%!PS-Adobe".
const char *probeEps(const Header &header) noexcept;
// Sixteen bytes FF, then "PCD_OPA".
const char *probePhotoCd(const Header &header) noexcept;

// ---- stream-walking probes (walk_probes.cpp) -----------------------------------
// Each reads the stream id through procs, into the first one or two bytes of
// header, and answers its module name or null.  moved is set when the probe
// has seeked or read, that is when the header must be read again before the
// next probe; it is never cleared.  A read that yields other than the count
// asked for ends the probe with null; seek results are not looked at.

// Walks the first encoded line of a CUT image (from offset 8) and accepts when
// its packets add up to the width and use up the line's byte count exactly.
// A header whose bytes 4 and 5 are not both zero is refused untouched.
const char *probeCut(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept;
// Looks behind the 512-byte preamble, picture size and frame (from offset 522)
// for the version opcode of a PICT picture: 11 01, or 00 11 02 FF after
// no-operation units, within 1024 two-byte units.
const char *probePict(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept;

// ---- explaining a header probe ---------------------------------------------------

// What a header probe looked at, for programs that show why a file was taken
// for what it was.  Filled only by the explain variants of the probes, which
// run the very tests of the probes above (one source for both).
struct ProbeNote {
    const char *test = nullptr; // the first test that failed or, when the probe answered, the last that held
    int32_t offset = 0;         // first header byte of the bytes shown
    int32_t length = 0;         // how many: the failed test's bytes, or every byte an answer rested on
};

// ---- the probe order -----------------------------------------------------------

using HeaderProbe = const char *(*)(const Header &header) noexcept;
using StreamProbe = const char *(*)(const WorkingProcs &procs, int32_t id, Header &header, bool &moved) noexcept;
using HeaderExplain = const char *(*)(const Header &header, ProbeNote &note) noexcept;

// One step of the order: exactly one of the two probes is set.
struct ProbeStep {
    const char *family;          // the family the step recognises, as users are shown it
    HeaderProbe headerProbe;     // judges the header alone, or null
    StreamProbe streamProbe;     // walks the stream, or null
    HeaderExplain headerExplain; // headerProbe with a note of its tests, or null
    const char *module;          // the module the step answers with
};

inline constexpr int32_t PROBE_COUNT = 11;

// A new header-probed family takes its row in ravlo32_families.h, its probe
// and module name here, and its rules (with the RAVLO_HEADER_PROBE and
// RAVLO_EXPLAIN_OF_ lines) in probes.cpp: the driver (driver.h), the walks
// and the tool's explanation follow from the table.  A walking family adds
// its walk and its WalkOf row in walks.h.

// The eleven probes in the order the driver runs them; the first that answers
// decides.  Drawn from the family list of ravlo32_families.h; the reasons for
// the order are given beside the table (probes.cpp).
extern const ProbeStep PROBE_ORDER[PROBE_COUNT];

// ---- explaining an identification ------------------------------------------------

// One probe's part in an explained identification.
struct StepTrace {
    const char *result = nullptr; // the module it answered, or null
    ProbeNote note;               // header probes: what it looked at
    bool walked = false;          // stream probes: it seeked or read
    bool headerReadBefore = false; // the header was read (again) just before it ran
};

// What explainProbes saw.  The walk's own reach is measured by the caller's
// procedures, which see every read.
struct IdentifyTrace {
    int32_t stepsRun = 0;         // probes that ran, the deciding one included
    StepTrace steps[PROBE_COUNT];
    int32_t headerReads = 0;      // header reads attempted
    bool headerShort = false;     // a header read gave fewer than HEADER_SIZE bytes: refused outright
    Header header{};              // the header the first probe judged
};

// Runs the probe order on an open stream as RavloIdentify's driver does
// (header read, read again after a walk, the first answer decides) and notes
// each step in trace.  Answers the probes' verdict, without the fallback.
const char *explainProbes(const WorkingProcs &procs, int32_t id, IdentifyTrace &trace) noexcept;

// ---- fallback (fallback.cpp) -----------------------------------------------------

// Lets the flat-file module open the subject (access mode 0) and close it
// again, and answers MODULE_FLAT_FILE when the image it describes is
// plausible, null otherwise and on every failure of the open.  A path is
// offered as a path; a stream record with OPEN_WITH_PROCS, never written: one
// with an empty openProc as a private copy holding the memory-stream
// procedures and the caller's memoryBlock, one with its own procedures as it
// is.  Loads and unloads the module once; takes and frees one image slot.
const char *probeFlatFileModule(const void *subject, int32_t isPath) noexcept;

// probeFlatFileModule's work with the module named: answers moduleName or
// null.  An image that the module cannot close (it lacks ZORClose) is ended
// without it, since no caller can ever reach this private descriptor.
const char *probeModuleReport(const char *moduleName, const void *subject, int32_t isPath) noexcept;

} // namespace ravlo::identify
