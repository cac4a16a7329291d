// The in-place sequence, alike on both systems: open the input again for
// writing, take a turn, read, check the name again, then convert into a
// stand-in and put it in place, or else write over the file directly.
#include "system/in_place.h"

#include <cerrno>

#include "system/in_place_system.h"
#include "system/pending_change.h"
#include "system/system_calls.h"

namespace kelvano {

namespace {

// How long a run waits for another run on the same file: long enough for a
// conversion to finish, short enough that a reader holding a lock on the
// file cannot stop the run for good.
constexpr int lock_tries = 100;  // 50 ms apart: 5 seconds

bool is_out_of_space(int error) {
#ifdef EDQUOT
    return error == ENOSPC || error == EDQUOT;
#else
    return error == ENOSPC;
#endif
}

// The input whole, in one request, and then closed: 0,
// in_place_read_failed, or the errno value of the close.
int read_input_once(InPlaceRun& run) {
    ssize_t got = system_calls.read(run.job.input, run.job.original, run.job.length);
    if (got < 0 || static_cast<std::size_t>(got) != run.job.length) return in_place_read_failed;
    run.input_read = true;
    return system_calls.close(run.job.input) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// From the input's handle where the system can; by the name otherwise.
// With no descriptor to spare the run fails, the file untouched.
int open_for_writing(InPlaceRun& run) {
    int error = reopen_for_writing(run);
    if (error != step_not_here) return error;
    if (!run.placed) {
        error = locate_name(run);
        if (error != 0) return error;
    }
    error = open_located_name(run);
    // A link, a FIFO nobody reads or a folder put under the name since is
    // not the input, whatever the open said of it.
    if (error != 0 && error != EAGAIN && !names_file(run.job.path, run.job.identity)) return EAGAIN;
    return error;
}

int take_turn(InPlaceRun& run) {
    for (int tries = 1;; ++tries) {
        int error = try_lock(run);
        if (error != lock_busy) return error;
        if (tries == lock_tries) return EAGAIN;
        run.waited = true;
        pause_before_retry();
    }
}

// Whether the file still has the length that is to be read.
bool has_its_length(const InPlaceRun& run) {
    FileIdentity now;
    std::int64_t length = 0;
    return describe_input(run.file, now, length) && length == static_cast<std::int64_t>(run.job.length);
}

// Until the file is given to the run, nothing of it is changed.
int give_file_to_run(InPlaceRun& run) {
    int error = open_for_writing(run);
    if (error == 0) error = take_turn(run);
    if (error != 0) return error;
    // A run that waited finds the file another run made, or wrote over: the
    // length it found before its turn is stale.
    int changed = run.waited ? in_place_start_over : EAGAIN;
    if (!has_its_length(run)) return changed;
    error = read_input_once(run);
    if (error != 0) return error;
    // The handle follows the file through a rename: the name must still
    // lead to it, and the file must still have the length that was read.
    if (!names_file(run.job.path, run.job.identity) || !has_its_length(run)) return changed;
    return 0;
}

// Over the original from its start, each request at its own offset. Its
// extent is recorded before the call, so that whatever ends the run while
// it is under way (a signal sent by another process is not held off) puts
// back all that it may have written; once it returns, what it did write is
// known, and only that is put back (past a file-size limit nothing could
// be).
ssize_t write_over_original(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    EndingEventsHeld held;
    std::int64_t offset = pending.written;
    pending.reach = offset + static_cast<std::int64_t>(count);
    ssize_t written = system_calls.write_at(file_handle, bytes, count, offset);
    if (written > 0) pending.written = offset + written;
    pending.reach = pending.written;
    return written;
}

void close_stand_in(InPlaceRun& run) {
    if (run.stand_in >= 0) system_calls.close(run.stand_in);
    run.stand_in = -1;
}

// The new file is closed, so that its blocks are free, and removed; the
// file is then to be written directly.
int give_up_stand_in(InPlaceRun& run, int error) {
    close_stand_in(run);
    {
        EndingEventsHeld held;
        undo_pending_change();
    }
    run.refusal = error;
    return step_not_here;
}

// Named only once it is whole and on disk, so that a stand-in made without
// a name leaves nothing beside the file until then, whatever ends the run.
int sync_name_and_close_stand_in(InPlaceRun& run) {
    int error = system_calls.sync(run.stand_in) == 0 ? 0 : errno;
    if (error == 0) error = name_complete_stand_in(run);
    int named_errno = errno;
    int closed = system_calls.close(run.stand_in);
    run.stand_in = -1;
    if (error == 0 && closed != 0) error = errno;
    if (error == step_not_here) errno = named_errno;
    return error;
}

// 0 once the stand-in is in place; step_not_here when the file is to be
// written directly; or the errno value that ends the run.
int replace_through_stand_in(InPlaceRun& run) {
    if (!stand_in_allowed(run)) return step_not_here;
    int error = create_stand_in(run);
    if (error != 0) {
        run.refusal = error;
        return step_not_here;
    }
    // A full disk or quota gives the new file up, rather than the run.
    error = run.job.convert(run.stand_in, system_calls.write);
    if (is_out_of_space(error)) return give_up_stand_in(run, error);
    if (error != 0) {
        close_stand_in(run);
        return in_place_write_failed;
    }
    error = give_rights(run);
    if (error == step_not_here) return give_up_stand_in(run, 0);
    if (error == 0) error = sync_name_and_close_stand_in(run);
    if (error == 0) error = put_in_place(run);
    if (error == step_not_here) return give_up_stand_in(run, errno);
    if (is_out_of_space(error)) return give_up_stand_in(run, error);
    close_stand_in(run);
    return error;
}

// Nothing of the original is freed before the conversion is whole and
// durable over it: the file is cut to the conversion's length only then.
int write_directly(InPlaceRun& run) {
    release_place(run);
    note_rights(run);
    {
        EndingEventsHeld held;
        set_pending_original(run.file, run.job.original, run.job.length);
    }
    if (run.job.convert(run.file, write_over_original) != 0) return in_place_write_failed;
    if (system_calls.sync(run.file) != 0) return errno;
    int error = 0;
    {
        // Once cut, the file holds the conversion alone, made durable just
        // now: nothing is put back after that, as the original might no
        // longer fit where the cut freed its room. No event may come between.
        EndingEventsHeld held;
        // A conversion no shorter than the original needs no cut, and one
        // that a sandbox or an append-only file refuses must not stop it.
        if (pending.written < static_cast<std::int64_t>(run.job.length) &&
            system_calls.cut(run.file, pending.written) != 0) {
            return errno;
        }
        clear_pending_change();
        give_rights_back(run);
        if (system_calls.sync(run.file) != 0) error = errno;
        // A network file system may report lost data only here.
        if (system_calls.close(run.file) != 0 && error == 0) error = errno;
    }
    if (error == 0) return 0;
    // The file holds the conversion: a run tried again would convert that.
    run.job.error = error;
    return in_place_converted_unsure;
}

}  // namespace

int convert_in_place(InPlaceJob& job) {
    InPlaceRun run{.job = job};
    int error = give_file_to_run(run);
    if (error == 0) error = replace_through_stand_in(run);
    // On a copy-on-write file system writing over the file, and putting it
    // back, needs as much new space as a new file: it is not tried there.
    if (error == step_not_here && copy_on_write(run.file)) error = run.refusal > 0 ? run.refusal : EPERM;
    if (error == step_not_here) return write_directly(run);
    if (!run.input_read) system_calls.close(job.input);
    if (error != 0 && error != in_place_start_over) return error;  // the report undoes what is pending
    release_place(run);
    if (run.file >= 0) system_calls.close(run.file);  // and with it the lock
    return error;
}

}  // namespace kelvano
