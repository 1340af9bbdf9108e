/*
 * Turns a pending ErrorStatus into log entries, a status text and the tray's state. Report first
 * writes the summaries of ended windows, then counts the failure, lets ErrorRepeats decide whether
 * it is logged, and clears the status. The two Summarize methods write summaries without a report,
 * and leave the total alone because each repeat was counted when it was reported.
 */
#include "core/ErrorStatus.h"

namespace velkaro {

std::string_view ErrorName(int32_t code) {
    if (code < 0 || code >= static_cast<int32_t>(kErrorNames.size())) {
        return kErrorNames[kUnknownError];
    }
    return kErrorNames[code];
}

// A code outside the table takes the priority of kUnknownError but keeps its own number in the
// fields, so 42 is still logged as 42.
LogFields ErrorFields(int32_t code, std::string_view deviceName, uint8_t ModbusID) {
    const bool known = code >= 0 && code < static_cast<int32_t>(kErrorPriorities.size());
    return LogFields{kErrorPriorities[known ? code : kUnknownError], std::string(deviceName),
                     ModbusID, code};
}

int32_t NextTotalErrors(int32_t total) {
    // 29999 gives 30000, and 30000 gives 30001 - 30000 = 1, so 0 is seen only before the first
    // error of a count.
    const int32_t next = total + 1;
    return next > kTotalErrorsWrap ? next - kTotalErrorsWrap : next;
}

std::string ErrorEntryText(int32_t code, int32_t total) {
    return "   Code : " + std::to_string(code) + ", Description : " + std::string(ErrorName(code)) +
           ", Total Errors: " + std::to_string(total);
}

std::string PortErrorEntryText(std::string_view deviceName, int32_t code, int32_t total) {
    return "Port: " + std::string(deviceName) + ",   Code : " + std::to_string(code) +
           ", Description : " + std::string(ErrorName(code)) +
           ", Total Errors: " + std::to_string(total);
}

std::string StatusText(int32_t code, int32_t total) {
    return std::string(ErrorName(code)) + ". Total Errors : " + std::to_string(total);
}

std::string RepeatSummaryText(const ErrorRepeats::Summary& summary) {
    const ErrorRepeats::Source& source = summary.source;
    std::string text = "Port: " + source.DeviceName;
    if (source.ModbusID != 0) {
        text += ", slave " + std::to_string(source.ModbusID);
    }
    return text + ",   Code : " + std::to_string(source.ErrorCode) +
           ", Description : " + std::string(ErrorName(source.ErrorCode)) + ", " +
           std::to_string(summary.more) + " more in " + std::to_string(summary.span.count()) + " s";
}

void ErrorReporter::Report(ErrorStatus& status, std::optional<std::string_view> deviceName,
                           uint8_t ModbusID) {
    // One clock reading serves both TakeEnded and Admit. With two, a window could pass its minute
    // in between and still take the new error as a repeat.
    const auto now = clock_();
    WriteSummaries(repeats_.TakeEnded(now));
    if (status.ErrorFlag != 0) {
        observer_.SetTrayAnimation(true);
        TotalErrors_ = NextTotalErrors(TotalErrors_);
        // The main window's own failures are few and each one matters: all are logged.
        if (!deviceName ||
            repeats_.Admit({std::string(*deviceName), ModbusID, status.ErrorCode}, now)) {
            const LogFields fields =
                ErrorFields(status.ErrorCode, deviceName.value_or(""), ModbusID);
            log_.WriteStamped(" : Error Detected", fields);
            log_.WriteLog(deviceName
                              ? PortErrorEntryText(*deviceName, status.ErrorCode, TotalErrors_)
                              : ErrorEntryText(status.ErrorCode, TotalErrors_),
                          fields);
        }
        // Cleared for an unlogged repeat too, or the next call would count the same failure again.
        status.ErrorFlag = 0;
    } else {
        observer_.SetTrayAnimation(false);
    }
    // Has to come before the code is reset, since the text names it.
    observer_.SetStatusText(StatusText(status.ErrorCode, TotalErrors_));
    status.ErrorCode = kNoError;
}

void ErrorReporter::SummarizeRepeats() {
    WriteSummaries(repeats_.TakeEnded(clock_()));
}

// This also empties the windows, so the next error of any source is logged again.
void ErrorReporter::SummarizeAllRepeats() {
    WriteSummaries(repeats_.TakeAll(clock_()));
}

void ErrorReporter::WriteSummaries(const std::vector<ErrorRepeats::Summary>& summaries) {
    for (const ErrorRepeats::Summary& summary : summaries) {
        const ErrorRepeats::Source& source = summary.source;
        log_.WriteStamped(" : " + RepeatSummaryText(summary),
                          ErrorFields(source.ErrorCode, source.DeviceName, source.ModbusID));
    }
}

}  // namespace velkaro
