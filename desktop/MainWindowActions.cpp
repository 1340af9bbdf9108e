/*
 * Binds each action to the session by reference, so copies of the actions still call that one
 * session; StartTime gives none while it has no database.
 */
#include "desktop/MainWindowActions.h"

#include "session/Session.h"

namespace velkaro {

MainWindowActions SessionActions(Session& session) {
    return {
        [&session] { return session.FormCloseQuery(); },
        [&session] { session.FormClose(); },
        [&session] { session.BitBtn2Click(); },
        [&session]() -> std::optional<double> {
            if (session.Database() == nullptr) {
                return std::nullopt;
            }
            return session.StartTime();
        },
        [&session] { return session.Now(); },
    };
}

}  // namespace velkaro
