#include "app/command_protocol.h"

namespace {
int32_t AsBool(int32_t argument) { return argument != 0 ? 1 : 0; }
} // namespace

OrvaCommand DecodeOrvaCommand(uint32_t code, int32_t argument) {
    switch (code) {
    case 1:
        return {argument == 2 ? OrvaAction::StartMonitoring : OrvaAction::None, 0};
    case 2:
        return {OrvaAction::Quit, 0};
    case 3:
        return {OrvaAction::SetRunning, AsBool(argument)};
    case 5:
        return {OrvaAction::TabSelected, 0};
    case 6:
        return {OrvaAction::SetTweetDeck, AsBool(argument)};
    case 7:
        return {OrvaAction::SetReserved2, AsBool(argument)};
    case 8:
        return {OrvaAction::SetReserved3, AsBool(argument)};
    case 9:
        return {OrvaAction::SetiTunes, AsBool(argument)};
    case 10:
        return {OrvaAction::SetSongbird, AsBool(argument)};
    case 11:
        return {OrvaAction::SetRunWithoutFirefox, AsBool(argument)};
    case 12:
        return {argument == 1 ? OrvaAction::StartIdleTracking : OrvaAction::StopIdleTracking, 0};
    case 13:
        return {OrvaAction::SetStartDelay, argument};
    case 14:
        return {OrvaAction::SetPeriodic, argument};
    case 15:
        return {OrvaAction::SetFourQuaters, argument};
    case 16:
        return {OrvaAction::SetReleaseDelay, argument};
    case 17:
        return {OrvaAction::LoadSettings, 0};
    case 200:
        return {OrvaAction::SetEventLogging, argument == 1 ? 1 : 0};
    case 300:
        switch (argument) {
        case 0:
            return {OrvaAction::HideTrayIcon, 0};
        case 1:
            return {OrvaAction::ShowTrayIcon, 0};
        case 2:
            return {OrvaAction::OpenWatchList, 0};
        default:
            return {OrvaAction::None, 0};
        }
    default: // 4 only reads the running flag; everything else is unknown
        return {OrvaAction::None, 0};
    }
}
