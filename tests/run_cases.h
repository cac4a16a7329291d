// One table of runs for both systems: each row a conversion in place (or
// into another file) with the faults of a plan (fault_shim.h), and what it
// must leave: status, standard output, standard error, the file, and
// whether the file's inode (file index) was kept or it was replaced. A plan
// of nullptr for a system leaves the row out there: its calls are not that
// system's.
#pragma once

#include <cerrno>
#include <ostream>
#include <string>

#include "report/messages.h"
#include "sweep_scenarios.h"
#include "system/system.h"

namespace kelvano::test {

// `lost`: the original is not back under its name, whatever is there.
enum class Holds { original, conversion, lost };
enum class Inode { any, kept, replaced };

// What a stream holds: nothing, a fixed message, or the system's report of
// an errno value, with the loss line before it where `lost` is set.
struct Expected {
    std::string_view message;
    int error = 0;
    int lost = 0;
    std::string text() const {
        std::string text;
        if (lost != 0) text += std::string(messages::loss_prefix) + std::string(error_text(lost)) + "\n";
        if (error != 0) text += std::string(messages::system_error_prefix) + std::string(error_text(error)) + "\n";
        text += message;
        return text;
    }
};

struct RunCase {
    const char* name;
    const char* posix_plan;
    const char* windows_plan;
    bool shorter = false;  // the conversion shorter than the original
    int status = 0;
    Expected out;
    Expected err;
    Holds holds = Holds::conversion;
    Inode inode = Inode::any;
};

inline void PrintTo(const RunCase& row, std::ostream* out) { *out << row.name; }

inline const RunCase run_cases[] = {
    // The direct write and its restore.
    {"DirectSyncFailsAndTheBytesGoBack", "make_file=EACCES,sync#1=EIO", "make_file=EACCES,sync#1=EIO", false, 1, {},
     {{}, EIO}, Holds::original, Inode::kept},
    {"DirectShorterSyncFailsAndTheBytesGoBack", "make_file=EACCES,sync#1=EIO", "make_file=EACCES,sync#1=EIO", true, 1,
     {}, {{}, EIO}, Holds::original, Inode::kept},
    {"ALongerConversionFailingGetsTheOriginalLengthBack", "make_file=EACCES,write_at#3=EIO",
     "make_file=EACCES,write_at#3=EIO", false, 1, {messages::write_failed}, {}, Holds::original, Inode::kept},
    {"ARestoreWhoseCutFailsIsALoss", "make_file=EACCES,sync#1=EIO,restore_cut#1=EPERM",
     "make_file=EACCES,sync#1=EIO,restore_cut#1=EPERM", false, 1, {}, {{}, EIO, EPERM}, Holds::lost, Inode::kept},
    {"ARestoreWhoseSyncFailsIsNoLoss", "make_file=EACCES,sync#1=EIO,restore_sync#1=EIO",
     "make_file=EACCES,sync#1=EIO,restore_sync#1=EIO", false, 1, {}, {{}, EIO}, Holds::original, Inode::kept},
    {"ShortAndInterruptedRestoreWritesFinishAtTheirOffsets",
     "make_file=EACCES,sync#1=EIO,restore_write_at#1=short,restore_write_at#2=EINTR,restore_write_at#3=short",
     "make_file=EACCES,sync#1=EIO,restore_write_at#1=short,restore_write_at#2=EINTR,restore_write_at#3=short",
     false, 1, {}, {{}, EIO}, Holds::original, Inode::kept},
    {"ARestoreWriteThatTakesNothingIsALossWithItsError", "make_file=EACCES,sync#1=EIO,restore_write_at#1=0",
     "make_file=EACCES,sync#1=EIO,restore_write_at#1=0", false, 1, {}, {{}, EIO, EIO}, Holds::lost, Inode::kept},
    {"AnInterruptedDirectWriteIsRetried", "make_file=EACCES,write_at#2=EINTR", "make_file=EACCES,write_at#2=EINTR",
     false, 0, {}, {}, Holds::conversion, Inode::kept},
    // The stand-in's life.
    {"AnInterruptedStandInWriteIsRetried", "write#2=EINTR", "write#2=EINTR", false, 0, {}, {}, Holds::conversion,
     Inode::replaced},
    {"WithAllTriedNamesTakenTheFileIsWrittenDirectly", "make_file=EEXIST", nullptr, false, 0, {}, {},
     Holds::conversion, Inode::kept},
    {"AStandInOfNoRightsIsNotPutInPlace", "change_mode#1=0", nullptr, false, 0, {}, {}, Holds::conversion,
     Inode::kept},
    {"ARefusedExchangeIsReportedWithItsOwnError", "exchange#1=EIO", nullptr, false, 1, {}, {{}, EIO},
     Holds::original, Inode::kept},
    {"AnExchangeAcrossMountsFallsBackToTheDirectWrite", "exchange#1=EXDEV", nullptr, false, 0, {}, {},
     Holds::conversion, Inode::kept},
    {"ARefusedReplacementFallsBackToTheDirectWrite", nullptr, "replace#1=ERROR_UNABLE_TO_REMOVE_REPLACED", false, 0,
     {}, {}, Holds::conversion, Inode::kept},
    // Rights and attributes.
    {"AnAbsentAclThatAnswersNoDataStillGetsAStandIn", "get_attribute#1=ENODATA", nullptr, false, 0, {}, {},
     Holds::conversion, Inode::replaced},
    {"AFileSystemWithoutAttributesStillGetsAStandIn", "get_attribute=ENOTSUP,list_attributes=ENOTSUP", nullptr,
     false, 0, {}, {}, Holds::conversion, Inode::replaced},
    // Turns: a hundred tries, none of them slept through.
    {"ALockNeverFreeGivesUpAndWritesNothing", "lock=EAGAIN,pause=0", "lock=EAGAIN,pause=0", false, 1, {},
     {{}, EAGAIN}, Holds::original, Inode::kept},
};

}  // namespace kelvano::test
