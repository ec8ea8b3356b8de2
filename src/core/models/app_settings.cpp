/*
 * Turns the preferences into a JSON object and back. Writing walks `forEachField`, while reading
 * asks for each key by name, so a new field needs a line in both places. Reading starts from a
 * default record and passes each reader the value already there as the fallback, which keeps the
 * defaults in the struct alone.
 */
#include "models/app_settings.h"

namespace brisklane {

namespace {
constexpr const char* record = "AppSettings";
}

Json AppSettings::toJson() const {
    return recordToJson(*this);
}

AppSettings AppSettings::fromJson(const Json& object) {
    using namespace jsonfield;
    requireObject(object, record);
    AppSettings s;
    // An unknown mode name such as "blue" falls back to the system theme, while a value that is
    // not text still throws.
    if (auto mode = optionalText(object, "themeMode", record))
        s.themeMode = enumFromName<ThemeMode>(mode->toStdString()).value_or(ThemeMode::system);
    s.uiFont = optionalText(object, "uiFont", record).value_or(s.uiFont);
    s.terminalFont = optionalText(object, "terminalFont", record).value_or(s.terminalFont);
    s.terminalFontSize = numberOr(object, "terminalFontSize", record, s.terminalFontSize);
    s.scrollbackLines = integerOr(object, "scrollbackLines", record, s.scrollbackLines);
    s.mcpEnabled = booleanOr(object, "mcpEnabled", record, s.mcpEnabled);
    s.mcpPort = integerOr(object, "mcpPort", record, s.mcpPort);
    s.mcpAutoApproveReads = booleanOr(object, "mcpAutoApproveReads", record, s.mcpAutoApproveReads);
    s.sendCrashReports = booleanOr(object, "sendCrashReports", record, s.sendCrashReports);
    s.autoReconnect = booleanOr(object, "autoReconnect", record, s.autoReconnect);
    s.sessionLogs = booleanOr(object, "sessionLogs", record, s.sessionLogs);
    s.sessionRecordings = booleanOr(object, "sessionRecordings", record, s.sessionRecordings);
    s.restoreTabs = booleanOr(object, "restoreTabs", record, s.restoreTabs);
    s.sftpParallelTransfers = integerOr(object, "sftpParallelTransfers", record, s.sftpParallelTransfers);
    return s;
}

} // namespace brisklane
