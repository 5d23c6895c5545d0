/*
 * Maps 64-bit handles to shared scanners and scan results, and turns a result into JSON text on
 * demand. The public calls are thin wrappers over the templates find, insert and remove, which
 * take one lock through Guard and leave the maps alone once the registry is marked failed. Both
 * maps draw handles from one counter, so a scanner handle looked up as a result comes back Absent.
 */
#include "api/registry.h"

#include <nlohmann/json.hpp>

#include "support/json_text.h"

namespace brontive::api {

const std::string& Output::json() const {
    // If building the text throws, the flag stays unset and the next caller tries again.
    std::call_once(json_once_, [this] {
        if (!inspection) {
            json_ = json_text::write_barcodes(barcodes);
            return;
        }
        const auto& diagnostics = inspection->diagnostics;
        // Works on a copy because the result is const. A missing or non-object report becomes an
        // empty object, since setting a key on an array or string would throw.
        nlohmann::json report = diagnostics.report && diagnostics.report->is_object() ? *diagnostics.report
                                                                                     : nlohmann::json::object();
        report["elapsedMs"] = diagnostics.elapsed.milliseconds();
        json_ = json_text::write(report);
    });
    return json_;
}

Registry& Registry::instance() {
    // Deliberately leaked: results may be queried from other threads while the process exits.
    static Registry* registry = new Registry();
    return *registry;
}

namespace {

// Holds the registry lock and marks it failed if an exception leaves while it is held.
class Guard {
public:
    explicit Guard(FailableMutex& m) : m_(m), lock_(m.mutex) {}
    ~Guard() {
        // Comparing counts, not testing for nonzero, keeps a Guard made during unwinding from
        // marking a failure by itself. This body runs before lock_ is released, so the next holder
        // sees the mark.
        if (std::uncaught_exceptions() > entry_exceptions_) m_.failed = true;
    }
    bool failed() const { return m_.failed.load(); }

private:
    FailableMutex& m_;
    std::lock_guard<std::mutex> lock_;
    int entry_exceptions_ = std::uncaught_exceptions();
};

}  // namespace

template <class T>
Found<T> Registry::find(std::unordered_map<std::uint64_t, std::shared_ptr<T>>& map, std::uint64_t handle) {
    Guard guard(lock_);
    if (guard.failed()) return {Lookup::Failed, nullptr};
    auto it = map.find(handle);
    if (it == map.end()) return {Lookup::Absent, nullptr};
    // The pointer is copied under the lock, so the object outlives a removal that follows at once.
    return {Lookup::Found, it->second};
}

template <class T>
Lookup Registry::insert(std::unordered_map<std::uint64_t, std::shared_ptr<T>>& map, std::shared_ptr<T> object,
                        std::uint64_t& handle) {
    Guard guard(lock_);
    if (guard.failed()) return Lookup::Failed;
    // Increments first, so the first handle is 1. On Failed the caller's variable is left as it
    // was.
    handle = ++counter_;
    map.emplace(handle, std::move(object));
    return Lookup::Found;
}

template <class T>
Lookup Registry::remove(std::unordered_map<std::uint64_t, std::shared_ptr<T>>& map, std::uint64_t handle) {
    Guard guard(lock_);
    if (guard.failed()) return Lookup::Failed;
    return map.erase(handle) ? Lookup::Found : Lookup::Absent;
}

Found<SharedScanner> Registry::scanner(std::uint64_t handle) { return find(scanners_, handle); }
Found<const Output> Registry::output(std::uint64_t handle) { return find(results_, handle); }

Lookup Registry::insert_scanner(std::shared_ptr<SharedScanner> scanner, std::uint64_t& handle) {
    return insert(scanners_, std::move(scanner), handle);
}
Lookup Registry::insert_output(std::shared_ptr<const Output> output, std::uint64_t& handle) {
    return insert(results_, std::move(output), handle);
}
Lookup Registry::remove_scanner(std::uint64_t handle) { return remove(scanners_, handle); }
Lookup Registry::remove_output(std::uint64_t handle) { return remove(results_, handle); }

}  // namespace brontive::api
