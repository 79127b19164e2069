// What each command code of the control message asks for.
#include "settings/settings_store.h"
#include "app/command_protocol.h"
#include <gtest/gtest.h>
#include <climits>
#include <set>

TEST(CommandProtocol, OnlyArgumentTwoStartsMonitoring) {
    EXPECT_EQ(DecodeOrvaCommand(1, 2).action, OrvaAction::StartMonitoring);
    for (int32_t argument : {0, 1, 3, -2, INT_MIN, INT_MAX})
        EXPECT_EQ(DecodeOrvaCommand(1, argument).action, OrvaAction::None) << argument;
}

// Each switch code decodes to its own action whatever the argument; the value collapses to 0 or 1,
// so code 3 with INT_MIN gives SetRunning with value 1.
TEST(CommandProtocol, SwitchesStoreOneForAnyNonZeroArgument) {
    const struct {
        uint32_t code;
        OrvaAction action;
    } switches[] = {{3, OrvaAction::SetRunning},        {6, OrvaAction::SetTweetDeck},
                    {7, OrvaAction::SetReserved2},      {8, OrvaAction::SetReserved3},
                    {9, OrvaAction::SetiTunes},         {10, OrvaAction::SetSongbird},
                    {11, OrvaAction::SetRunWithoutFirefox}};
    for (const auto& s : switches) {
        EXPECT_EQ(DecodeOrvaCommand(s.code, 0).action, s.action);
        EXPECT_EQ(DecodeOrvaCommand(s.code, 0).value, 0);
        for (int32_t argument : {1, 2, -1, INT_MIN, INT_MAX})
            EXPECT_EQ(DecodeOrvaCommand(s.code, argument).value, 1) << s.code << "/" << argument;
    }
}

// Codes 13 to 16 pass the argument through unchanged; the decoder does no clamping, so -5 comes
// out as value -5 and INT_MIN as INT_MIN.
TEST(CommandProtocol, CountsTakeTheArgumentAsGiven) {
    for (int32_t argument : {0, -5, 3, INT_MIN, INT_MAX}) {
        EXPECT_EQ(DecodeOrvaCommand(13, argument).action, OrvaAction::SetStartDelay);
        EXPECT_EQ(DecodeOrvaCommand(13, argument).value, argument);
        EXPECT_EQ(DecodeOrvaCommand(14, argument).value, argument);
        EXPECT_EQ(DecodeOrvaCommand(15, argument).value, argument);
        EXPECT_EQ(DecodeOrvaCommand(16, argument).action, OrvaAction::SetReleaseDelay);
        EXPECT_EQ(DecodeOrvaCommand(16, argument).value, argument);
    }
}

// Unlike code 1, no argument here decodes to None: 1 starts tracking and every other value, 2 and
// -1 included, stops it.
TEST(CommandProtocol, IdleTrackingStartsOnlyWithOne) {
    EXPECT_EQ(DecodeOrvaCommand(12, 1).action, OrvaAction::StartIdleTracking);
    for (int32_t argument : {0, 2, -1})
        EXPECT_EQ(DecodeOrvaCommand(12, argument).action, OrvaAction::StopIdleTracking);
}

// Code 200 is stricter than the switches: only exactly 1 gives value 1, while 2, -1 and INT_MAX
// all give 0.
TEST(CommandProtocol, LoggingIsOnOnlyForExactlyOne) {
    EXPECT_EQ(DecodeOrvaCommand(200, 1).value, 1);
    for (int32_t argument : {0, 2, -1, INT_MAX})
        EXPECT_EQ(DecodeOrvaCommand(200, argument).value, 0) << argument;
}

// Code 300 picks among four actions by argument 0 to 3; any argument outside that range, either
// side, decodes to None.
TEST(CommandProtocol, TrayAndWatchListCommands) {
    EXPECT_EQ(DecodeOrvaCommand(300, 0).action, OrvaAction::HideTrayIcon);
    EXPECT_EQ(DecodeOrvaCommand(300, 1).action, OrvaAction::ShowTrayIcon);
    EXPECT_EQ(DecodeOrvaCommand(300, 2).action, OrvaAction::OpenWatchList);
    EXPECT_EQ(DecodeOrvaCommand(300, 3).action, OrvaAction::OpenSettings);
    EXPECT_EQ(DecodeOrvaCommand(300, 4).action, OrvaAction::None);
    EXPECT_EQ(DecodeOrvaCommand(300, -1).action, OrvaAction::None);
}

// The first three cases show that codes 2, 5 and 17 ignore their argument. The loop checks the
// neighbours of the known ranges and the largest uint32_t, which must all fall through to None.
TEST(CommandProtocol, UnknownCodesDoNothing) {
    EXPECT_EQ(DecodeOrvaCommand(2, 12345).action, OrvaAction::Quit);
    EXPECT_EQ(DecodeOrvaCommand(5, 0).action, OrvaAction::TabSelected);
    EXPECT_EQ(DecodeOrvaCommand(17, 9).action, OrvaAction::LoadSettings);
    for (uint32_t code : {0u, 4u, 18u, 199u, 201u, 299u, 301u, 0xFFFFFFFFu})
        EXPECT_EQ(DecodeOrvaCommand(code, 1).action, OrvaAction::None) << code;
}

// Code 401 accepts only argument 0, and the neighbouring code 402 decodes to None even with 0.
TEST(CommandProtocol, APlanIsAskedOnlyWithItsArgument) {
    EXPECT_EQ(DecodeOrvaCommand(401, 0).action, OrvaAction::Plan);
    for (int32_t argument : {1, -1, INT_MAX})
        EXPECT_EQ(DecodeOrvaCommand(401, argument).action, OrvaAction::None) << argument;
    EXPECT_EQ(DecodeOrvaCommand(402, 0).action, OrvaAction::None);
}

// The policy's list names the command code of each option it can set; the protocol refuses
// exactly the actions of those codes while the option is set, whatever their argument.
TEST(CommandProtocol, EachCodeOfAPolicyOptionIsRefusedByThatOptionAndNoOtherIs) {
    // Collects every action that any option's code can decode to, for the converse check below.
    std::set<OrvaAction> refused;
    for (const wire::policy::Option& option : wire::policy::kOptions) {
        // Options with code 0 are skipped, so they add nothing to refused.
        if (option.code == 0)
            continue;
        // Arguments 0, 1 and 5 let argument-dependent codes contribute more than one of their
        // actions, and each of those must map back to the same option.
        for (int32_t argument : {0, 1, 5}) {
            const OrvaAction action = DecodeOrvaCommand(option.code, argument).action;
            EXPECT_EQ(PolicySettingOf(action), option.setting) << option.valueName << "/" << argument;
            refused.insert(action);
        }
    }
    // The sweep over codes 0 to 1000 and arguments 0 to 3 checks the other direction: an action
    // has a policy setting exactly when some option's code produced it.
    for (uint32_t code = 0; code <= 1000; ++code)
        for (int32_t argument : {0, 1, 2, 3}) {
            const OrvaAction action = DecodeOrvaCommand(code, argument).action;
            EXPECT_EQ(PolicySettingOf(action).has_value(), refused.count(action) == 1)
                << code << "/" << argument;
        }
}
