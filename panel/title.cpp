/*
 * Derives names from an executable path. Both functions first take the part after the last "/",
 * "\" or ":". strip_extension then cuts at the last ".", and default_application_title cuts at the
 * first "." and also fixes letter case.
 */
#include "title.h"

#include "telegram/ascii.h"

namespace panel {
namespace {

// Both this platform's paths and Windows-style ones ("C:\dir\name.exe") name a file.
std::string_view file_name(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::string strip_extension(std::string_view path) {
    const std::string_view name = file_name(path);
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string default_application_title(std::string_view path) {
    std::string_view name = file_name(path);
    // Without a dot find gives npos, and substr(0, npos) keeps the whole name.
    name = name.substr(0, name.find('.'));
    std::string title;
    title.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        title += (i == 0) ? telegram::ascii_upper(name[i]) : telegram::ascii_lower(name[i]);
    }
    return title;
}

}  // namespace panel
