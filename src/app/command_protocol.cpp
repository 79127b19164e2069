/*
 * Turns a code and argument of the command message into an action and its value, and names the
 * policy-settable option each action would change. Switch codes turn their argument into 0 or 1,
 * count codes pass it on unchanged, and codes or arguments it does not know give None. The main
 * window's RunOrvaCommand first checks PolicySettingOf, then carries out the decoded action.
 */
#include "app/command_protocol.h"
#include "wire/orva_wire.h"

namespace {
// Any nonzero argument counts as on: 5 or -1 give 1, and only 0 gives 0.
int32_t AsBool(int32_t argument) { return argument != 0 ? 1 : 0; }
} // namespace

OrvaCommand DecodeOrvaCommand(uint32_t code, int32_t argument) {
    switch (code) {
    case wire::kCodeStart:
        // Only the exact start argument starts monitoring; any other argument decodes to None,
        // which does nothing.
        return {argument == wire::kStartArgument ? OrvaAction::StartMonitoring : OrvaAction::None,
                0};
    case wire::kCodeQuit:
        return {OrvaAction::Quit, 0};
    case wire::kCodeRunning:
        return {OrvaAction::SetRunning, AsBool(argument)};
    case wire::kCodeTabSelected:
        return {OrvaAction::TabSelected, 0};
    case wire::kCodeTweetDeck:
        return {OrvaAction::SetTweetDeck, AsBool(argument)};
    case wire::kCodeReserved2:
        return {OrvaAction::SetReserved2, AsBool(argument)};
    case wire::kCodeReserved3:
        return {OrvaAction::SetReserved3, AsBool(argument)};
    case wire::kCodeiTunes:
        return {OrvaAction::SetiTunes, AsBool(argument)};
    case wire::kCodeSongbird:
        return {OrvaAction::SetSongbird, AsBool(argument)};
    case wire::kCodeRunWithoutFirefox:
        return {OrvaAction::SetRunWithoutFirefox, AsBool(argument)};
    case wire::kCodeIdleTracking:
        // Every argument other than kIdleTrackingOn stops tracking, including unknown values, so
        // this code never decodes to None.
        return {argument == wire::kIdleTrackingOn ? OrvaAction::StartIdleTracking
                                                  : OrvaAction::StopIdleTracking,
                0};
    case wire::kCodeStartDelay:
        // Counts are passed as they come, negatives included; nothing here checks their range.
        return {OrvaAction::SetStartDelay, argument};
    case wire::kCodePeriodic:
        return {OrvaAction::SetPeriodic, argument};
    case wire::kCodeFourQuaters:
        return {OrvaAction::SetFourQuaters, argument};
    case wire::kCodeReleaseDelay:
        return {OrvaAction::SetReleaseDelay, argument};
    case wire::kCodeReloadSettings:
        return {OrvaAction::LoadSettings, 0};
    case wire::kCodeEventLogging:
        // Unlike the AsBool switches, only kEventLoggingOn turns logging on; any other nonzero
        // argument gives 0.
        return {OrvaAction::SetEventLogging, argument == wire::kEventLoggingOn ? 1 : 0};
    case wire::kCodeTray:
        // The argument picks the tray request, and an unknown one gives None.
        switch (argument) {
        case wire::kTrayHide:
            return {OrvaAction::HideTrayIcon, 0};
        case wire::kTrayShow:
            return {OrvaAction::ShowTrayIcon, 0};
        case wire::kTrayOpenWatchList:
            return {OrvaAction::OpenWatchList, 0};
        case wire::kTrayOpenSettings:
            return {OrvaAction::OpenSettings, 0};
        default:
            return {OrvaAction::None, 0};
        }
    case wire::kCodeLedgerName:
        // The argument is kept as the value so the answer can say which half was asked for.
        return {argument == wire::kLedgerSecretLow || argument == wire::kLedgerSecretHigh
                    ? OrvaAction::AskLedgerName
                    : OrvaAction::None,
                argument};
    case wire::kCodePlan:
        return {argument == wire::kPlanArgument ? OrvaAction::Plan : OrvaAction::None, 0};
    default: // kCodeAskRunning only reads the running flag; everything else is unknown
        return {OrvaAction::None, 0};
    }
}

// Start and Stop idle tracking both map to IdleTracking, so a policy on that option blocks both.
// Actions mapped to nullopt are never blocked by policy.
std::optional<wire::policy::Setting> PolicySettingOf(OrvaAction action) {
    using wire::policy::Setting;
    switch (action) {
    case OrvaAction::SetTweetDeck: return Setting::TweetDeck;
    case OrvaAction::SetiTunes: return Setting::iTunes;
    case OrvaAction::SetSongbird: return Setting::Songbird;
    case OrvaAction::SetRunWithoutFirefox: return Setting::RunWithoutFirefox;
    case OrvaAction::StartIdleTracking:
    case OrvaAction::StopIdleTracking: return Setting::IdleTracking;
    case OrvaAction::SetStartDelay: return Setting::StartDelay;
    case OrvaAction::SetPeriodic: return Setting::Periodic;
    case OrvaAction::SetFourQuaters: return Setting::FourQuaters;
    case OrvaAction::SetReleaseDelay: return Setting::ReleaseDelay;
    case OrvaAction::SetEventLogging: return Setting::EventLogging;
    default: return std::nullopt;
    }
}
