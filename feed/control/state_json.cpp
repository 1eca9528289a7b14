/*
 * Reads a PATCH body into a StatePatch and builds the JSON objects the port sends: STATE,
 * SENTENCE, ERROR, the counters and the pace. parse_patch checks each field on its own and stops
 * at the first bad one, returning a 400 ApiError that names the field. The builders share small
 * helpers that write null for a non-finite number or an empty text. The helpers write decimal
 * texts for the derived values, so a face needs no number reader of its own. counters_json and
 * state_json both call outputs_json, so an outlet is described the same way in a STATE and in a
 * SENTENCE.
 */
#include "feed/control/state_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>

#include "feed/core/fault_text.h"
#include "telegram/numbers.h"

namespace feed::control {
namespace {

std::string frame_reason() {
    // The frame words joined by ", ", in the order frame_words gives them.
    return "one of " + telegram::frame_words(", ");
}

std::string interval_reason() {
    return "an integer from 1 to " + std::to_string(telegram::kMaxPeriod.count());
}

// Every PATCH error is 400. Whole-body errors pass an empty field, which error_json writes as
// null.
ApiError bad(std::string field, std::string reason) {
    return ApiError{400, std::move(field), std::move(reason)};
}

// A coordinate: a number, or a text read as the panel reads its edit.
std::optional<std::string> coordinate_text(const QJsonValue& value) {
    // A number becomes its shortest round-trip text, so 12.5 becomes "12.5". A string is kept as
    // given. A bool, null, array or object gives nullopt.
    if (value.isDouble()) {
        return number_text(value.toDouble());
    }
    if (value.isString()) {
        return value.toString().toStdString();
    }
    return std::nullopt;
}

// Characters, not UTF-16 units: a letter beyond the first plane is one.
qsizetype characters(const QString& text) {
    // Only low surrogates are skipped, so a surrogate pair counts once: "a" followed by an emoji
    // is 3 UTF-16 units but 2 characters.
    return std::count_if(text.begin(), text.end(), [](QChar c) { return !c.isLowSurrogate(); });
}

std::string coordinate_text_reason() {
    return "a text of at most " + std::to_string(kMaxCoordinateText) +
           " characters, as long as the longest coordinate a sentence carries (" +
           telegram::format_fixed2(-telegram::kMaxCoordinate) + ")";
}

QJsonValue finite_or_null(double value) {
    // JSON has no NaN or infinity, so such a value is written as null.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue text_or_null(const std::string& text) {
    // An empty text means none and is written as null.
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(text));
}

// The frames a face offers, with the words a PATCH takes and the captions to show.
QJsonArray frames_json() {
    QJsonArray frames;
    // One entry per kFrames element, in its order.
    for (const telegram::FrameNames& names : telegram::kFrames) {
        frames.append(QJsonObject{{"word", QString::fromUtf8(names.word)},
                                  {"caption", QString::fromUtf8(names.caption)}});
    }
    return frames;
}

// "sent_as": the value with the two decimals a sentence gives it, so that a face shows what goes
// on the wire without a number reader of its own.
QJsonObject coordinate_json(const std::string& text) {
    // "value" is null when read_number gives a non-finite result. "sent_as" is formatted from that
    // same value.
    const double value = telegram::read_number(text);
    return QJsonObject{{"text", QString::fromStdString(text)},
                       {"value", finite_or_null(value)},
                       {"sent_as", QString::fromStdString(telegram::format_fixed2(value))}};
}

std::string fault_texts_reason() {
    return "a list of at most " + std::to_string(kMaxFaultTexts) + " texts of at most " +
           std::to_string(kMaxFaultText) + " characters, each as --fault takes it";
}

// The texts a PATCH gives for the faults, bounded so that what a state tells stays small.
std::optional<std::vector<std::string>> fault_texts_of(const QJsonValue& value) {
    // Rejected before any element is read when the value is not an array or is too long.
    if (!value.isArray() || value.toArray().size() > static_cast<qsizetype>(kMaxFaultTexts)) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const QJsonValue& text : value.toArray()) {
        // One bad element rejects the whole list; no partial list is kept.
        if (!text.isString() ||
            characters(text.toString()) > static_cast<qsizetype>(kMaxFaultText)) {
            return std::nullopt;
        }
        texts.push_back(text.toString().toStdString());
    }
    return texts;
}

}  // namespace

std::string body_limit_text() {
    // Integer division: a limit of 65536 gives "64 KiB", and a limit that is not a multiple of
    // 1024 is rounded down.
    return std::to_string(kMaxBodyBytes / 1024) + " KiB";
}

std::string number_text(double value) {
    // The shortest text that reads back to the same double. 'g' may use an exponent, as in
    // "1e-07".
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
}

std::variant<StatePatch, ApiError> parse_patch(const QByteArray& body) {
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    // The offset is where QJsonDocument stopped reading, counted in bytes of the body.
    if (parse.error != QJsonParseError::NoError) {
        return bad("", "malformed JSON: " + parse.errorString().toStdString() + " at offset " +
                           std::to_string(parse.offset));
    }
    if (!document.isObject()) {
        return bad("", "the body must be a JSON object");
    }
    StatePatch patch;
    const QJsonObject object = document.object();
    // The first bad field returns an error and the patch is dropped whole, so no partial patch
    // escapes. Fields absent from the body stay unset in the patch.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = it.key().toStdString();
        const QJsonValue value = it.value();
        if (key == "x" || key == "y" || key == "z") {
            // Length is checked before the text is read, so an overlong string fails on length
            // even when it is not a number.
            if (value.isString() &&
                characters(value.toString()) > static_cast<qsizetype>(kMaxCoordinateText)) {
                return bad(key, coordinate_text_reason());
            }
            std::optional<std::string> text = coordinate_text(value);
            if (!text) {
                return bad(key, "a number or a text");
            }
            // A number is checked through its shortest text read back, the same text that is
            // stored.
            if (std::string problem = telegram::coordinate_problem(telegram::read_number(*text));
                !problem.empty()) {
                return bad(key, std::move(problem));
            }
            (key == "x"   ? patch.x_text
             : key == "y" ? patch.y_text
                          : patch.z_text) = std::move(text);
        } else if (key == "frame") {
            if (!value.isString()) {
                return bad(key, frame_reason());
            }
            // frame_from_word gives nullopt for an unknown word, so this one test covers both
            // unknown and empty words.
            patch.frame = telegram::frame_from_word(value.toString().toStdString());
            if (!patch.frame) {
                return bad(key, frame_reason());
            }
        } else if (key == "interval_ms") {
            const double ms = value.toDouble(-1);
            if (!value.isDouble() || ms != std::floor(ms) || ms < 1 ||
                ms > static_cast<double>(telegram::kMaxPeriod.count())) {
                return bad(key, interval_reason());
            }
            patch.interval = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
        } else if (key == "running") {
            if (!value.isBool()) {
                return bad(key, "true or false");
            }
            patch.running = value.toBool();
        } else if (key == core::kFaultsName) {
            std::optional<std::vector<std::string>> texts = fault_texts_of(value);
            if (!texts) {
                return bad(key, fault_texts_reason());
            }
            patch.fault_texts = std::move(texts);
        } else {
            // Any other key is refused rather than ignored.
            return bad(key,
                       "unknown field; known are x, y, z, frame, interval_ms, running, faults");
        }
    }
    return patch;
}

QJsonObject counters_json(const Tally& tally, const std::optional<TcpNow>& tcp) {
    QJsonObject json{{"class", "COUNTERS"}, {"sentences", static_cast<qint64>(tally.sentences())}};
    // Before the first sentence, no serial or stdout part is written and the udp and tcp_connect
    // lists stay empty. tcp is written whenever TcpNow is given.
    const bool any = tally.sentences() > 0;
    // Only the first serial outlet is reported here; outputs_json lists all of them.
    const core::OutputTally* serial = tally.first(core::OutletKind::Serial);
    if (serial != nullptr && any) {
        json["serial"] = QJsonObject{{"bytes_offered", static_cast<qint64>(serial->bytes_offered)},
                                     {"bytes_taken", static_cast<qint64>(serial->bytes_taken)},
                                     {"last_failure", text_or_null(serial->last_failure)}};
    }
    if (tcp) {
        json["tcp"] = QJsonObject{{"clients", tcp->clients},
                                  {"clients_total", static_cast<qint64>(tcp->clients_total)}};
    }
    QJsonArray udp;
    for (const core::OutputTally& u : tally.outputs()) {
        if (u.kind != core::OutletKind::Udp || !any) {
            continue;
        }
        udp.append(QJsonObject{{"destination", QString::fromStdString(u.name.substr(4))},
                               {"sent", static_cast<qint64>(u.sent)},
                               {"failed", static_cast<qint64>(u.failed)},
                               {"last_failure", text_or_null(u.last_failure)}});
    }
    // udp and tcp_connect are always present, even as empty arrays.
    json["udp"] = udp;
    QJsonArray connects;
    constexpr std::string_view kConnect = "tcp-connect ";
    for (const core::OutputTally& t : tally.outputs()) {
        // Only TCP outlets named "tcp-connect ..." are listed, and their reader is the rest of the
        // name. An outlet counts as connected when last.connected is above zero.
        if (t.kind != core::OutletKind::Tcp || !t.name.starts_with(kConnect) || !any) {
            continue;
        }
        connects.append(
            QJsonObject{{"reader", QString::fromStdString(t.name.substr(kConnect.size()))},
                        {"connected", t.last.connected > 0},
                        {"reached", static_cast<qint64>(t.clients)},
                        {"last_failure", text_or_null(t.last_failure)}});
    }
    json["tcp_connect"] = connects;
    const core::OutputTally* out = tally.first(core::OutletKind::Stdout);
    if (out != nullptr && any) {
        json["stdout"] = QJsonObject{{"lines", static_cast<qint64>(out->sent)},
                                     {"failed", static_cast<qint64>(out->failed)}};
    }
    // The full outputs list is written whatever the sentence count.
    json["outputs"] = outputs_json(tally, tcp);
    return json;
}

namespace {

QByteArray utc_time_text(std::int64_t ns) {
    // C++ division truncates toward zero, so a negative remainder takes one more millisecond off
    // to round toward the past: -1 ns gives -1 ms rather than 0.
    const qint64 ms = ns / 1'000'000 - (ns % 1'000'000 < 0 ? 1 : 0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

}  // namespace

QJsonArray outputs_json(const Tally& tally, const std::optional<TcpNow>& tcp) {
    QJsonArray outputs;
    // One object per outlet, in the tally's order. failure and recovery start null and are filled
    // only when the outlet has them.
    for (const core::OutputTally& output : tally.outputs()) {
        const std::string_view kind = core::outlet_kind_name(output.kind);
        QJsonObject json{{"name", QString::fromStdString(output.name)},
                         {"kind", QLatin1String(kind.data(), static_cast<qsizetype>(kind.size()))},
                         {"sent", static_cast<qint64>(output.sent)},
                         {"failed", static_cast<qint64>(output.failed)},
                         {"bytes_offered", static_cast<qint64>(output.bytes_offered)},
                         {"bytes_taken", static_cast<qint64>(output.bytes_taken)},
                         {"failing", static_cast<qint64>(output.failing)},
                         {"failure", QJsonValue::Null},
                         {"recovery", QJsonValue::Null}};
        if (output.kind == core::OutletKind::Tcp) {
            // The server's clients now; a reader connected to is one while its link is up.
            json["clients"] = output.name == "tcp" ? (tcp ? tcp->clients : 0)
                                                   : static_cast<int>(output.last.connected);
        }
        QJsonObject faults;
        // Only fault kinds with a nonzero count are listed, so the object is empty when none has
        // struck.
        for (std::size_t kind = 0; kind < core::kFaultKinds; ++kind) {
            if (output.faults[kind] > 0) {
                const std::string_view name =
                    core::fault_kind_name(static_cast<core::FaultKind>(kind));
                faults[QLatin1String(name.data(), static_cast<qsizetype>(name.size()))] =
                    static_cast<qint64>(output.faults[kind]);
            }
        }
        json["faults"] = faults;
        if (output.failure) {
            json["failure"] =
                QJsonObject{{"reason", QString::fromStdString(output.failure->reason)},
                            {"time", QString::fromLatin1(utc_time_text(output.failure->at_ns))}};
        }
        if (output.recovery) {
            json["recovery"] =
                QJsonObject{{"time", QString::fromLatin1(utc_time_text(output.recovery->at_ns))},
                            {"after", static_cast<qint64>(output.recovery->after)}};
        }
        outputs.append(json);
    }
    return outputs;
}

namespace {

QJsonValue seed_json(const core::FaultOptions& faults) {
    // Null when there is no seed or no fault is asked. Otherwise the seed is written as decimal
    // text, not as a JSON number.
    if (!faults.seed || !core::faults_asked(faults)) {
        return QJsonValue::Null;
    }
    return QString::number(*faults.seed);
}

QJsonArray faults_json(const core::FaultOptions& faults, const Tally& tally) {
    // Marks each outlet kind the tally holds, for fault_texts to use.
    core::OutputKinds kinds{};
    for (const core::OutputTally& output : tally.outputs()) {
        kinds[static_cast<std::size_t>(output.kind)] = true;
    }
    QJsonArray texts;
    for (const std::string& text : core::fault_texts(faults.plans, faults.jitter, kinds)) {
        texts.append(QString::fromStdString(text));
    }
    return texts;
}

QJsonValue replay_progress_json(const std::optional<core::ReplayProgress>& replay) {
    if (!replay) {
        return QJsonValue::Null;
    }
    // "line" is the count sent so far. log_time is null when the replay has none.
    return QJsonObject{
        {"line", static_cast<qint64>(replay->sent)},
        {"lines", static_cast<qint64>(replay->lines)},
        {"file_line", static_cast<qint64>(replay->file_line)},
        {"pass", static_cast<qint64>(replay->pass)},
        {"log_time", replay->log_time_ns
                         ? QJsonValue(QString::fromLatin1(utc_time_text(*replay->log_time_ns)))
                         : QJsonValue(QJsonValue::Null)}};
}

}  // namespace

QJsonObject pace_json(const State& state) {
    const auto interval = static_cast<qint64>(state.interval.count());
    // Both fixed paces return here. The two log paces break out and fall through to the replay
    // object below.
    switch (state.pace) {
        case core::PaceKind::Period:
            return QJsonObject{{"kind", "interval"}, {"interval_ms", interval}};
        case core::PaceKind::Grid:
            return QJsonObject{{"kind", "align"},
                               {"interval_ms", interval},
                               {"phase_ms", static_cast<qint64>(state.phase.count())}};
        case core::PaceKind::TimedLog:
        case core::PaceKind::PlainLog:
            break;
    }
    const bool epochs = state.replay && state.replay->epochs;
    // gaps is "log" for a timed log. For a plain log it is "epochs" when the replay says so,
    // otherwise "interval".
    QJsonObject json{{"kind", "replay"},
                     {"gaps", state.pace == core::PaceKind::TimedLog ? "log"
                              : epochs                               ? "epochs"
                                                                     : "interval"},
                     {"speed", state.speed},
                     {"loop", state.replay && state.replay->loop},
                     {"progress", replay_progress_json(state.replay)}};
    // interval_ms is written only when the gaps are "interval".
    if (state.pace == core::PaceKind::PlainLog && !epochs) {
        json["interval_ms"] = interval;
    }
    return json;
}

QJsonValue position_json(const std::optional<core::Position>& position) {
    if (!position) {
        return QJsonValue::Null;
    }
    // Each coordinate is null when not finite. The frame is given by its PATCH word.
    return QJsonObject{{"x", finite_or_null(position->x)},
                       {"y", finite_or_null(position->y)},
                       {"z", finite_or_null(position->z)},
                       {"frame", QString::fromUtf8(telegram::names_of(position->frame).word)}};
}

namespace {

QJsonValue skipped_lines_json(const std::optional<inputs::BadLineCounts>& skipped) {
    if (!skipped) {
        return QJsonValue::Null;
    }
    QJsonObject json;
    // Every bad-line kind is listed, zero counts included, unlike the faults of an outlet.
    for (std::size_t kind = 0; kind < inputs::kBadKinds; ++kind) {
        const std::string_view name = inputs::bad_kind_name(static_cast<inputs::BadKind>(kind));
        json[QLatin1String(name.data(), static_cast<qsizetype>(name.size()))] =
            static_cast<qint64>((*skipped)[kind]);
    }
    return json;
}

}  // namespace

QJsonObject changeable_json(const Changeability& changeable) {
    QJsonObject json;
    // One entry per kFields element, with "single" added after them. "why" is null when empty.
    for (const core::Field field : core::kFields) {
        const core::Changeable& one = changeable[static_cast<std::size_t>(field)];
        const std::string_view name = core::field_name(field);
        json[QLatin1String(name.data(), static_cast<qsizetype>(name.size()))] =
            QJsonObject{{"can", one.can}, {"why", text_or_null(one.why)}};
    }
    json["single"] =
        QJsonObject{{"can", changeable.single.can}, {"why", text_or_null(changeable.single.why)}};
    return json;
}

QJsonObject state_json(const State& state, std::string_view position,
                       const Changeability& changeable, const Tally& tally,
                       const std::optional<TcpNow>& tcp, const std::string& last_sentence) {
    // x, y and z each carry text, value and sent_as. position is the text the caller gives.
    // last_sentence is null until one exists.
    return QJsonObject{
        {"class", "STATE"},
        {"x", coordinate_json(state.x_text)},
        {"y", coordinate_json(state.y_text)},
        {"z", coordinate_json(state.z_text)},
        {"frame", QString::fromUtf8(telegram::names_of(state.frame).word)},
        {"interval_ms", static_cast<qint64>(state.interval.count())},
        {"interval_ms_max", static_cast<qint64>(telegram::kMaxPeriod.count())},
        {"frames", frames_json()},
        {"running", state.running},
        {"position", QString::fromUtf8(position.data(), static_cast<qsizetype>(position.size()))},
        {"counters", counters_json(tally, tcp)},
        {"skipped_lines", skipped_lines_json(state.skipped_lines)},
        {"last_sentence", text_or_null(last_sentence)},
        {"changeable", changeable_json(changeable)},
        {"seed", seed_json(state.faults)},
        {"faults", faults_json(state.faults, tally)},
        {"pace", pace_json(state)}};
}

QJsonObject sentence_json(const std::string& sentence, const QByteArray& utc_time,
                          const Tally& tally, const std::optional<TcpNow>& tcp,
                          const std::optional<core::Position>& position,
                          const std::optional<core::ReplayProgress>& replay) {
    // "replay" is present only during a replay; outside one the key is left out rather than null.
    QJsonObject json{{"class", "SENTENCE"},
                     {"sentence", QString::fromStdString(sentence)},
                     {"time", QString::fromLatin1(utc_time)},
                     {"counters", counters_json(tally, tcp)},
                     {"position", position_json(position)}};
    if (replay) {
        json["replay"] = replay_progress_json(replay);
    }
    return json;
}

QJsonObject error_json(const ApiError& error) {
    // error_json writes an empty field as null. The reason is always a string.
    return QJsonObject{{"class", "ERROR"},
                       {"error", QJsonObject{{"field", text_or_null(error.field)},
                                             {"reason", QString::fromStdString(error.reason)}}}};
}

}  // namespace feed::control
