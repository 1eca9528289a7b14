/*
 * Reads a whole input file, or standard input for "-", into memory and refuses anything over the
 * limit. Each failure is prefixed with the option and the quoted name.
 */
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
    // Asking for one byte more than the limit tells a file of exactly limit bytes apart from a
    // larger one without reading the rest.
    const QByteArray content = file.read(static_cast<qint64>(limit) + 1);
    if (file.error() != QFileDevice::NoError) {
        return {{}, label + file.errorString().toStdString()};
    }
    if (content.size() > static_cast<qsizetype>(limit)) {
        return {{}, label + "larger than " + std::to_string(limit) + " bytes"};
    }
    return {content.toStdString(), {}};
}

}  // namespace feed::inputs
