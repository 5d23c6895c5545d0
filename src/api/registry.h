// The process-wide registry of scanners and results, named by 64-bit handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/scanner.h"
#include "support/types.h"

namespace brontive::api {

// A mutex that stays marked failed once an unexpected failure has left code holding it.
struct FailableMutex {
    std::mutex mutex;
    std::atomic<bool> failed{false};
};

// A scanner with its own lock: one scan at a time per scanner.
struct SharedScanner {
    explicit SharedScanner(Scanner s) : scanner(std::move(s)) {}
    FailableMutex lock;
    Scanner scanner;
};

// The immutable object behind a result handle; only its JSON text is made later, once.
class Output {
public:
    Output(std::vector<types::Barcode> barcodes, std::optional<types::InspectionResult> inspection)
        : barcodes(std::move(barcodes)), inspection(std::move(inspection)) {}

    const std::vector<types::Barcode> barcodes;
    // For inspections: the undecoded regions and diagnostics (its barcode list is left empty).
    const std::optional<types::InspectionResult> inspection;

    // Builds the text on first request; concurrent first callers wait for one builder.
    const std::string& json() const;

private:
    mutable std::once_flag json_once_;
    mutable std::string json_;
};

enum class Lookup : std::int32_t { Found = 0, Absent = 2, Failed = 4 };

template <class T>
struct Found {
    Lookup status = Lookup::Absent;
    std::shared_ptr<T> object;
};

class Registry {
public:
    // The single instance, created on first use and never destroyed.
    static Registry& instance();

    Found<SharedScanner> scanner(std::uint64_t handle);
    Found<const Output> output(std::uint64_t handle);

    // Inserts under the next handle; Lookup::Failed when the registry is unusable.
    Lookup insert_scanner(std::shared_ptr<SharedScanner> scanner, std::uint64_t& handle);
    Lookup insert_output(std::shared_ptr<const Output> output, std::uint64_t& handle);

    Lookup remove_scanner(std::uint64_t handle);
    Lookup remove_output(std::uint64_t handle);

private:
    Registry() = default;

    template <class T>
    Found<T> find(std::unordered_map<std::uint64_t, std::shared_ptr<T>>& map, std::uint64_t handle);
    template <class T>
    Lookup insert(std::unordered_map<std::uint64_t, std::shared_ptr<T>>& map, std::shared_ptr<T> object,
                  std::uint64_t& handle);
    template <class T>
    Lookup remove(std::unordered_map<std::uint64_t, std::shared_ptr<T>>& map, std::uint64_t handle);

    FailableMutex lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<SharedScanner>> scanners_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Output>> results_;
    std::uint64_t counter_ = 0;
};

}  // namespace brontive::api
