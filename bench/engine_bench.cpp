// convert_buffer per mode against a floor measured in the same run: a loop
// that hands every input byte unchanged to emit(). Prints engine/floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>

#include "bench_inputs.h"
#include "convert/convert_buffer.h"
#include "output/writer.h"

namespace kelvano::bench {
namespace {

std::uint8_t write_buffer[write_buffer_size];

ssize_t discard(int, const std::uint8_t* bytes, std::size_t count) {
    benchmark::DoNotOptimize(bytes[count - 1]);
    return static_cast<ssize_t>(count);
}

// Made once, so that every repetition reads the same bytes at the same place.
const std::string inputs[] = {input_for(ConversionMode::Plain), input_for(ConversionMode::Basic),
                              input_for(ConversionMode::SpeedScript)};

const ConversionMode modes[] = {ConversionMode::Plain, ConversionMode::Basic, ConversionMode::SpeedScript};

void engine(benchmark::State& state, ConversionMode mode) {
    const std::string& input = inputs[static_cast<int>(mode)];
    for (auto _ : state) {
        start_writer(write_buffer, -1, discard);
        convert_buffer(reinterpret_cast<const std::uint8_t*>(input.data()),
                       static_cast<std::int32_t>(input.size()), mode);
        benchmark::DoNotOptimize(flush_output());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The floor: the same input, every byte handed to emit() as it is.
void floor(benchmark::State& state, ConversionMode mode) {
    const std::string& input = inputs[static_cast<int>(mode)];
    for (auto _ : state) {
        start_writer(write_buffer, -1, discard);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
        for (std::size_t i = 0; i < input.size(); ++i) emit(bytes[i]);
        benchmark::DoNotOptimize(flush_output());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// A stricter floor: the same, with the writer's state held in registers as
// the conversion loops hold it, which no engine can beat.
void register_floor(benchmark::State& state, ConversionMode mode) {
    const std::string& input = inputs[static_cast<int>(mode)];
    for (auto _ : state) {
        start_writer(write_buffer, -1, discard);
        WriterState out = writer;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
        for (std::size_t i = 0; i < input.size(); ++i) emit(out, bytes[i]);
        writer = out;
        benchmark::DoNotOptimize(flush_output());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Keeps the median of the repetitions of each benchmark. Colour only on a
// terminal: in a log or a pipe the escape codes are noise.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
};

}  // namespace
}  // namespace kelvano::bench

int main(int argc, char** argv) {
    using namespace kelvano::bench;
    for (kelvano::ConversionMode mode : modes) {
        std::string name = mode_name(mode);
        benchmark::RegisterBenchmark(("engine/" + name).c_str(), engine, mode)->Repetitions(25);
        benchmark::RegisterBenchmark(("floor/" + name).c_str(), floor, mode)->Repetitions(25);
        benchmark::RegisterBenchmark(("register_floor/" + name).c_str(), register_floor, mode)->Repetitions(25);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nMedians of the repetitions; the floor hands every byte to emit(), the register floor does\n"
                "the same with the writer's state in registers, as the engine's loops keep it.\n");
    std::printf("%-12s %12s %12s %14s %14s %16s\n", "mode", "engine (us)", "floor (us)", "engine/floor",
                "reg floor (us)", "engine/reg floor");
    for (kelvano::ConversionMode mode : modes) {
        std::string name = mode_name(mode);
        double engine_time = reporter.medians["engine/" + name];
        double floor_time = reporter.medians["floor/" + name];
        double register_floor_time = reporter.medians["register_floor/" + name];
        std::printf("%-12s %12.1f %12.1f %14.2f %14.1f %16.2f\n", name.c_str(), engine_time / 1000,
                    floor_time / 1000, engine_time / floor_time, register_floor_time / 1000,
                    engine_time / register_floor_time);
    }
    benchmark::Shutdown();
    return 0;
}
