#include "disk_driver/disk_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/convert_buffer.h"
#include "disk/contents_table.h"
#include "disk/file_names.h"
#include "disk/mode_choice.h"
#include "disk_driver/disk_messages.h"
#include "disk_driver/options.h"
#include "disk_driver/output_names.h"
#include "image/image.h"
#include "output/writer.h"
#include "system/disk_files.h"

namespace kelvano::disk {

namespace {

// What the run will do with one entry, decided before anything is written.
struct Plan {
    ModeChoice choice;
    std::string text_name;  // the conversion's file, or empty
    std::string raw_name;   // the raw file's, or empty
};

// Memory from allocate(), given back when the run is through with it.
struct OwnedBytes {
    std::uint8_t* bytes = nullptr;
    OwnedBytes() = default;
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;
    ~OwnedBytes() { std::free(bytes); }
};

struct Run {
    Options options;
    std::string image_text;  // the image's path, for messages
    image::Image image;
    std::vector<Plan> plans;
    Folder folder;
    OwnedBytes write_buffer;
};

void say(std::string_view text) {
    std::string line(messages::program);
    line += text;
    line += '\n';
    print(2, line);
}

// Prints `text` on standard output; a failure is told, and false returned.
bool shown(std::string_view text) {
    int error = print(1, text);
    if (error != 0) say("standard output: " + std::string(error_text(error)));
    return error == 0;
}

bool one_file(image::ImageKind kind) { return kind == image::ImageKind::loose || kind == image::ImageKind::pc64; }

// Each entry's mode and file names. The names are taken for every entry
// that has bytes, whether or not this run writes its raw file, so that one
// image gives the same text files with --raw and without.
void plan_entries(Run& run) {
    NameSet names;
    const PathString image_path(run.options.image);
    for (const image::Entry& entry : run.image.entries) {
        Plan plan;
        plan.choice = choose_mode(entry, run.options.mode);
        bool has_bytes = !entry.bytes.empty() && entry.type != image::FileType::cbm;
        std::string stem;
        if (run.image.kind == image::ImageKind::loose) {
            stem = last_stem(image_path);  // a loose file is its own raw file
        } else if (has_bytes) {
            stem = take_stem(names, entry.name);
        }
        if (plan.choice.mode != Mode::none && !stem.empty()) plan.text_name = stem + ".txt";
        if (run.options.raw && has_bytes && run.image.kind != image::ImageKind::loose) {
            plan.raw_name = stem + "." + raw_extension(entry.type);
        }
        run.plans.push_back(plan);
    }
}

// Names every damaged entry on standard error; true when there was one.
bool report_damage(const Run& run, const image::Entry& entry) {
    for (const std::string& problem : entry.problems) {
        say(run.image_text + ": entry " + std::to_string(entry.number) + " \"" + shown_name(entry.name) + "\": " +
            problem);
    }
    return !entry.problems.empty();
}

int write_bytes(int file_handle, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        std::size_t asked = count < write_buffer_size ? count : write_buffer_size;
        ssize_t written = disk_calls.write(file_handle, bytes, asked);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Creates `name` in the run's folder and fills it through `fill`, which
// returns 0 or the errno value of the write that failed. The file is kept
// only when it was written whole; a failure is reported, and false
// returned, which ends the run.
template <typename Fill>
bool write_output(const Run& run, const std::string& name, Fill fill) {
    std::string where = shown_path(run.folder, name);
    if (!plain_name(name)) {
        say(where + ": not a plain file name; not written");
        return false;
    }
    int file_handle = -1;
    if (int error = create_file(run.folder, name, file_handle); error != 0) {
        say(where + ": " + std::string(error_text(error)) + (error == EEXIST ? "; not overwritten" : ""));
        return false;
    }
    int write_error = fill(file_handle);
    int close_error = finish_file(write_error == 0);
    if (int error = write_error != 0 ? write_error : close_error; error != 0) {
        say(where + ": " + std::string(error_text(error)) + "; removed");
        return false;
    }
    return true;
}

bool write_entry(const Run& run, const image::Entry& entry, const Plan& plan) {
    if (!plan.text_name.empty() && !write_output(run, plan.text_name, [&](int file_handle) {
            start_writer(run.write_buffer.bytes, file_handle, disk_calls.write);
            convert_buffer(entry.bytes.data() + plan.choice.start, static_cast<std::int32_t>(plan.choice.length),
                           engine_mode(plan.choice.mode));
            return flush_output();
        })) {
        return false;
    }
    return plan.raw_name.empty() || write_output(run, plan.raw_name, [&](int file_handle) {
               return write_bytes(file_handle, entry.bytes.data(), entry.bytes.size());
           });
}

// The folder the files go into, opened once.
bool open_output_folder(Run& run) {
    const PathString image_path(run.options.image);
    PathString path;
    FolderUse use = FolderUse::fresh;
    if (one_file(run.image.kind)) {
        use = FolderUse::any;
        path = run.options.folder != nullptr ? PathString(run.options.folder) : parent_folder(image_path);
    } else {
        path = run.options.folder != nullptr ? PathString(run.options.folder) : default_folder(image_path);
    }
    int error = open_folder(path.c_str(), use, run.folder);
    if (error == 0) return true;
    std::string reason;
    switch (error) {
        case ENOTEMPTY: reason = "not empty"; break;
        case EPERM: reason = "belongs to another user"; break;
        case ENOTDIR: reason = "not a folder"; break;
        default: reason = error_text(error);
    }
    say(path_text(path.c_str()) + ": " + reason + "; nothing written");
    return false;
}

// The image whole in memory, and its entries.
bool read_entries(Run& run) {
    // Only for the readers: each entry keeps its own bytes.
    OwnedBytes image;
    std::size_t size = 0;
    int error = read_whole_file(run.options.image, largest_image, image.bytes, size);
    if (error == EFBIG) {
        say(run.image_text + ": larger than 16 MiB: " + std::string(messages::not_an_image));
        return false;
    }
    if (error == ENODEV) {
        say(run.image_text + ": not a regular file");
        return false;
    }
    if (error != 0) {
        say(run.image_text + ": " + std::string(error_text(error)));
        return false;
    }
    std::string extension = lower_extension(PathString(run.options.image));
    if (!image::read_image(image.bytes, size, extension, run.image)) {
        say(run.image_text + ": " + std::string(messages::not_an_image));
        return false;
    }
    return true;
}

int run_parsed(int argc, const PathChar* const* argv) {
    Run run;
    std::string problem;
    switch (read_options(argc, argv, run.options, problem)) {
        case Request::help: return shown(messages::help) ? 0 : 1;
        case Request::version: return shown(messages::version) ? 0 : 1;
        case Request::usage_error:
            say(problem);
            print(2, messages::try_help);
            return 1;
        case Request::run: break;
    }
    run.image_text = path_text(run.options.image);
    if (!read_entries(run)) return 1;
    plan_entries(run);

    bool damaged = !run.image.problems.empty();
    if (!run.options.list) {
        if (!open_output_folder(run)) return 1;
        run.write_buffer.bytes = static_cast<std::uint8_t*>(allocate(write_buffer_size));
        if (run.write_buffer.bytes == nullptr) {
            say(std::string(error_text(ENOMEM)));
            return 1;
        }
        catch_ending_events();
    }
    std::string contents = contents_header();
    for (std::size_t i = 0; i < run.image.entries.size(); ++i) {
        const image::Entry& entry = run.image.entries[i];
        const Plan& plan = run.plans[i];
        // The listing is what --list is for, and what a script reads: a
        // run that cannot show it ends there, as a failed write would.
        if (!shown(listing_line(entry, plan.choice, plan.text_name, plan.raw_name))) return 1;
        if (report_damage(run, entry)) damaged = true;
        if (run.options.list) continue;
        if (!write_entry(run, entry, plan)) return 1;
        contents += contents_row(entry, plan.choice, plan.text_name, plan.raw_name);
    }
    for (const std::string& image_problem : run.image.problems) say(run.image_text + ": " + image_problem);
    // Last, so that a folder with contents.tsv holds every file it lists.
    if (!run.options.list && !one_file(run.image.kind) &&
        !write_output(run, "contents.tsv", [&](int file_handle) {
            return write_bytes(file_handle, reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
        })) {
        return 1;
    }
    return damaged ? 2 : 0;
}

}  // namespace

int run_disk(int argc, const PathChar* const* argv) {
    // Before any file is opened, so that no file can become a standard stream.
    if (!open_missing_standard_streams()) return 1;
    int status = run_parsed(argc, argv);
    if (console_is_own()) wait_for_key();
    return status;
}

}  // namespace kelvano::disk
