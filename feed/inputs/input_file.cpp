#include "feed/inputs/input_file.h"

#include <QFile>

#include "telegram/quote_text.h"

namespace feed::inputs {

InputFile read_input_file(const std::string& option, const std::string& name, std::size_t limit) {
    QFile file;
    bool opened = false;
    if (name == "-") {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(QString::fromStdString(name));
        opened = file.open(QIODevice::ReadOnly);
    }
    const std::string label = option + " " + telegram::quote_text(name) + ": ";
    if (!opened) {
        return {{}, label + file.errorString().toStdString()};
    }
    const QByteArray content = file.read(static_cast<qint64>(limit) + 1);
    if (file.error() != QFileDevice::NoError) {
        return {{}, label + file.errorString().toStdString()};
    }
    if (content.size() > static_cast<qsizetype>(limit)) {
        return {{}, label + "larger than " + std::to_string(limit) + " bytes"};
    }
    return {content.toStdString(), {}};
}

bool skipped_line(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

std::vector<InputLine> content_lines(std::string_view content) {
    if (content.starts_with(kByteOrderMark)) {
        content.remove_prefix(kByteOrderMark.size());
    }
    std::vector<InputLine> lines;
    std::size_t number = 0;
    while (!content.empty()) {
        ++number;
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!skipped_line(line)) {
            lines.push_back({number, line});
        }
    }
    return lines;
}

}  // namespace feed::inputs
