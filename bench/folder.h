// Loading a folder of benchmark images. A folder with a manifest.tsv beside an images/ folder
// (columns file, format, text, tier, ...) names each image's symbology, expected text and tier;
// any other folder is taken as images whose symbology is their name up to the first '-'.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"

namespace brontive::bench {

struct Sample {
    std::string file;
    std::string format;
    std::string text;  // the manifest's JSON string with its quotes removed; empty without one
    std::string tier;  // empty without a manifest
    tools::Image image;
};

namespace detail {

struct Row {
    std::string format, text, tier;
};

// The manifest's texts of the symbologies measured here are digits and letters: removing the
// quotes is all the decoding they need.
inline std::string unquote(const std::string& field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') return field.substr(1, field.size() - 2);
    return field;
}

}  // namespace detail

// The folder's readable images in file-name order; those whose symbology `wanted` refuses are not
// loaded at all.
inline std::vector<Sample> load_folder(const std::filesystem::path& dir,
                                       const std::function<bool(const std::string&)>& wanted = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, detail::Row> rows;
    fs::path images = dir;
    if (fs::exists(dir / "manifest.tsv") && fs::is_directory(dir / "images")) {
        images = dir / "images";
        std::ifstream manifest(dir / "manifest.tsv");
        std::string line;
        std::getline(manifest, line);  // header
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string file, text;
            detail::Row row;
            if (!std::getline(fields, file, '\t') || !std::getline(fields, row.format, '\t')) continue;
            if (std::getline(fields, text, '\t')) row.text = detail::unquote(text);
            std::getline(fields, row.tier, '\t');
            rows[file] = std::move(row);
        }
    }
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(images))
        if (item.is_regular_file()) files.push_back(item.path());
    std::sort(files.begin(), files.end());
    std::vector<Sample> samples;
    for (const auto& file : files) {
        Sample sample;
        sample.file = file.filename().string();
        if (auto it = rows.find(sample.file); it != rows.end()) {
            sample.format = it->second.format;
            sample.text = it->second.text;
            sample.tier = it->second.tier;
        } else {
            sample.format = sample.file.substr(0, sample.file.find('-'));
        }
        if (wanted && !wanted(sample.format)) continue;
        std::string error;
        if (!tools::load_image(file.string(), sample.image, error)) continue;
        samples.push_back(std::move(sample));
    }
    return samples;
}

}  // namespace brontive::bench
