#include "core/ErrorStatus.h"

namespace velkaro {

std::string_view ErrorName(int32_t code) {
    if (code < 0 || code >= static_cast<int32_t>(kErrorNames.size())) {
        return kErrorNames[kUnknownError];
    }
    return kErrorNames[code];
}

int32_t NextTotalErrors(int32_t total) {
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

void ErrorReporter::Report(ErrorStatus& status, std::optional<std::string_view> deviceName) {
    if (status.ErrorFlag != 0) {
        observer_.SetTrayAnimation(true);
        TotalErrors_ = NextTotalErrors(TotalErrors_);
        log_.WriteLog(log_.DateTime() + " : Error Detected");
        log_.WriteLog(deviceName ? PortErrorEntryText(*deviceName, status.ErrorCode, TotalErrors_)
                                 : ErrorEntryText(status.ErrorCode, TotalErrors_));
        status.ErrorFlag = 0;
    } else {
        observer_.SetTrayAnimation(false);
    }
    observer_.SetStatusText(StatusText(status.ErrorCode, TotalErrors_));
    status.ErrorCode = kNoError;
}

}  // namespace velkaro
