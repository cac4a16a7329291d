#include "fault_shim.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <thread>
#include <chrono>
#include <tuple>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "system/system_calls.h"

namespace kelvano::test {

namespace {

struct NamedErrno {
    const char* name;
    int value;
};

#define KELVANO_ERRNO(name) {#name, name},
constexpr NamedErrno errnos[] = {
    KELVANO_ERRNO(EIO) KELVANO_ERRNO(ENOSPC) KELVANO_ERRNO(EINTR) KELVANO_ERRNO(EPERM) KELVANO_ERRNO(ENOSYS)
    KELVANO_ERRNO(EXDEV) KELVANO_ERRNO(EACCES) KELVANO_ERRNO(EAGAIN) KELVANO_ERRNO(EINVAL) KELVANO_ERRNO(EEXIST)
    KELVANO_ERRNO(ENOENT) KELVANO_ERRNO(EBADF) KELVANO_ERRNO(ENOMEM) KELVANO_ERRNO(EROFS) KELVANO_ERRNO(EMFILE)
    KELVANO_ERRNO(ENFILE) KELVANO_ERRNO(EBUSY) KELVANO_ERRNO(ENOLCK) KELVANO_ERRNO(ENAMETOOLONG)
    KELVANO_ERRNO(EFBIG) KELVANO_ERRNO(ENOTDIR) KELVANO_ERRNO(ENOTSUP)
#ifdef EDQUOT
    KELVANO_ERRNO(EDQUOT)
#endif
#ifdef ENODATA
    KELVANO_ERRNO(ENODATA)
#endif
#ifdef ELOOP
    KELVANO_ERRNO(ELOOP)
#endif
#ifdef _WIN32
    // ReplaceFileW's own answers, for `replace`, which returns them.
    KELVANO_ERRNO(ERROR_ACCESS_DENIED) KELVANO_ERRNO(ERROR_SHARING_VIOLATION) KELVANO_ERRNO(ERROR_LOCK_VIOLATION)
    KELVANO_ERRNO(ERROR_UNABLE_TO_REMOVE_REPLACED) KELVANO_ERRNO(ERROR_UNABLE_TO_MOVE_REPLACEMENT)
    KELVANO_ERRNO(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) KELVANO_ERRNO(ERROR_NOT_SAME_DEVICE)
    KELVANO_ERRNO(ERROR_DISK_FULL) KELVANO_ERRNO(ERROR_NOT_SUPPORTED) KELVANO_ERRNO(ERROR_WRITE_FAULT)
    KELVANO_ERRNO(ERROR_OPERATION_ABORTED)
#endif
};
#undef KELVANO_ERRNO

enum class Call : std::size_t {
#define KELVANO_INDEX(name, result, parameters) name,
    KELVANO_ALL_CALLS(KELVANO_INDEX)
#undef KELVANO_INDEX
};

enum class Act { none, fail, nothing, half, delay };

struct Fault {
    std::size_t call = 0;
    int occurrence = 0;  // 0: every one
    Act act = Act::none;
    int value = 0;       // the errno value, or the delay's milliseconds
};

struct Hook {
    std::size_t call = 0;
    int occurrence = 0;
    std::function<void()> action;
};

SystemCalls unshimmed{};
bool shimmed = false;
std::vector<Fault> faults;
std::vector<Hook> hooks;
int counts[system_call_count] = {};
char trace_path[4096] = {};

std::size_t call_named(std::string_view name) {
    for (std::size_t call = 0; call < system_call_count; ++call) {
        if (name == system_call_names[call]) return call;
    }
    return system_call_count;
}

// One line, whole, appended to the trace; no allocation, so that a
// handler may trace.
void trace_line(std::size_t call, int error) {
    if (trace_path[0] == '\0') return;
    char line[96];
    std::size_t length = 0;
    auto put = [&line, &length](const char* text) {
        for (; *text != '\0' && length < sizeof line - 1; ++text) line[length++] = *text;
    };
    put(system_call_names[call]);
    if (error != 0) {
        put(" = ");
        const char* name = "an error";
        for (const NamedErrno& known : errnos) {
            if (known.value == error) {
                name = known.name;
                break;
            }
        }
        put(name);
    }
    line[length++] = '\n';
#ifdef _WIN32
    HANDLE file = CreateFileA(trace_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
#else
    int saved_errno = errno;
    int file = ::open(trace_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file >= 0) {
        if (::write(file, line, length) < 0) {
            // the trace then shows the line missing
        }
        ::close(file);
    }
    errno = saved_errno;
#endif
}

// What the plan does to this call of `call`, counted here.
Fault chosen_fault(std::size_t call) {
    int occurrence = ++counts[call];
    Fault chosen;
    for (const Fault& fault : faults) {
        if (fault.call == call && (fault.occurrence == 0 || fault.occurrence == occurrence)) chosen = fault;
    }
    trace_line(call, chosen.act == Act::fail ? chosen.value : 0);
    for (const Hook& hook : hooks) {
        if (hook.call == call && hook.occurrence == occurrence) hook.action();
    }
    return chosen;
}

#ifdef _WIN32
// The Win32 error that ReplaceFileW would give for what an errno value says.
unsigned long replace_error(int error) {
    if (error > 0x100) return static_cast<unsigned long>(error);  // a Win32 error named as such
    switch (error) {
        case ENOSPC: return ERROR_DISK_FULL;
        case EPERM: case EACCES: return ERROR_ACCESS_DENIED;
        case ENOSYS: return ERROR_NOT_SUPPORTED;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EINTR: return ERROR_OPERATION_ABORTED;
        default: return ERROR_WRITE_FAULT;
    }
}
#endif

// A failed call's result: -1 with errno for a count or a status, no memory,
// "yes" for a question whose answer could not be had (the safe one: a
// folder that may be append-only takes no stand-in).
template <typename Result>
Result failed_result(std::size_t call, int error) {
    errno = error;
#ifdef _WIN32
    if constexpr (std::is_same_v<Result, unsigned long>) {
        if (call == static_cast<std::size_t>(Call::replace)) return replace_error(error);
    }
#else
    (void)call;
#endif
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else if constexpr (std::is_same_v<Result, bool>) {
        return true;
    } else {
        return static_cast<Result>(-1);
    }
}

template <std::size_t Index, typename Function>
struct Shim;

template <std::size_t Index, typename Result, typename... Arguments>
struct Shim<Index, Result (*)(Arguments...)> {
    static inline Result (*real)(Arguments...) = nullptr;

    static Result call(Arguments... arguments) {
        Fault fault = chosen_fault(Index);
        if constexpr (std::is_void_v<Result>) {
            if (fault.act == Act::fail || fault.act == Act::nothing) return;
            if (fault.act == Act::delay) std::this_thread::sleep_for(std::chrono::milliseconds(fault.value));
            real(arguments...);
        } else {
            switch (fault.act) {
                case Act::fail:
                    // A close that fails has closed all the same.
                    if (Index == static_cast<std::size_t>(Call::close)) real(arguments...);
                    return failed_result<Result>(Index, fault.value);
                case Act::nothing: return Result{};
                case Act::half: return halved(arguments...);
                case Act::delay: std::this_thread::sleep_for(std::chrono::milliseconds(fault.value)); break;
                case Act::none: break;
            }
            return real(arguments...);
        }
    }

    // A write given half its count, at least one byte.
    static Result halved(Arguments... arguments) {
        std::tuple<Arguments...> given{arguments...};
        if constexpr (sizeof...(Arguments) >= 3) {
            using Count = std::tuple_element_t<2, std::tuple<Arguments...>>;
            if constexpr (std::is_same_v<Count, std::size_t>) {
                Count& count = std::get<2>(given);
                if (count > 1) count /= 2;
            }
        }
        return std::apply(real, given);
    }
};

bool parse_fault(std::string_view text, Fault& fault) {
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view target = text.substr(0, equals);
    std::string_view action = text.substr(equals + 1);
    std::size_t hash = target.find('#');
    fault.call = call_named(target.substr(0, hash));
    if (fault.call == system_call_count) return false;
    fault.occurrence = 0;
    if (hash != std::string_view::npos) {
        std::string_view number = target.substr(hash + 1);
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fault.occurrence);
        if (error != std::errc{} || end != number.data() + number.size() || fault.occurrence < 1) return false;
    }
    if (action == "0") {
        fault.act = Act::nothing;
    } else if (action == "short") {
        fault.act = Act::half;
    } else if (action.substr(0, 5) == "delay") {
        fault.act = Act::delay;
        std::string_view number = action.substr(5);
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fault.value);
        if (error != std::errc{} || end != number.data() + number.size()) return false;
    } else {
        fault.act = Act::fail;
        fault.value = errno_named(action);
        if (fault.value == 0) return false;
    }
    return true;
}

}  // namespace

int errno_named(std::string_view name) {
    for (const NamedErrno& known : errnos) {
        if (name == known.name) return known.value;
    }
    return 0;
}

std::string errno_name(int error) {
    for (const NamedErrno& known : errnos) {
        if (known.value == error) return known.name;
    }
    return std::to_string(error);
}

bool shim_calls(std::string_view plan) {
    std::vector<Fault> parsed;
    while (!plan.empty()) {
        std::size_t comma = plan.find(',');
        Fault fault;
        if (!parse_fault(plan.substr(0, comma), fault)) return false;
        parsed.push_back(fault);
        plan = comma == std::string_view::npos ? std::string_view{} : plan.substr(comma + 1);
    }
    if (!shimmed) unshimmed = system_calls;
    shimmed = true;
    faults = std::move(parsed);
    hooks.clear();
    for (int& count : counts) count = 0;
#define KELVANO_SHIM(name, result, parameters)                                                               \
    Shim<static_cast<std::size_t>(Call::name), decltype(SystemCalls::name)>::real = unshimmed.name;          \
    system_calls.name = Shim<static_cast<std::size_t>(Call::name), decltype(SystemCalls::name)>::call;
    KELVANO_ALL_CALLS(KELVANO_SHIM)
#undef KELVANO_SHIM
    return true;
}

void unshim_calls() {
    if (shimmed) system_calls = unshimmed;
    shimmed = false;
    faults.clear();
    hooks.clear();
    trace_path[0] = '\0';
}

int calls_made(std::string_view name) {
    std::size_t call = call_named(name);
    return call == system_call_count ? -1 : counts[call];
}

void trace_calls_to(const std::string& path) {
    std::size_t length = std::min(path.size(), sizeof trace_path - 1);
    std::memcpy(trace_path, path.data(), length);
    trace_path[length] = '\0';
}

bool before_call(std::string_view name, int occurrence, std::function<void()> action) {
    std::size_t call = call_named(name);
    if (call == system_call_count) return false;
    hooks.push_back({call, occurrence, std::move(action)});
    return true;
}

}  // namespace kelvano::test
