// The listing and form-factor rules over hand-made server views.
#include "media/audio_source_rules.h"

#include <gtest/gtest.h>

namespace {

// The arguments are not in the record's order: the description comes last here because few cases
// need it, but is the record's second field.
PulseSourceRecord source(const std::string& name, const std::string& monitorOf = "",
                         std::optional<std::string> formFactor = std::nullopt, const std::string& description = "")
{
    return PulseSourceRecord {name, description, monitorOf, std::move(formFactor)};
}

TEST(AudioSourceRules, FormFactorProperty)
{
    // An empty property and a missing one differ: the first gives 0, the second 10.
    struct Case {
        std::optional<std::string> property;
        int formFactor;
    } cases[] = {
        {"microphone", 4}, {"webcam", 4}, {"internal", 4}, {"headset", 0}, {"handset", 0},
        {"speaker", 0},    {"", 0},       {std::nullopt, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formFactorOfProperty(c.property), c.formFactor) << c.property.value_or("(none)");
}

TEST(AudioSourceRules, DefaultSourceIsTheMicrophoneUnlessItIsTheOutputsMonitor)
{
    PulseServerDefaults defaults {"speakers", "mic.monitor"};
    // "mic.monitor" is a monitor, but of another sink than the default "speakers", so being the
    // default source makes it a microphone with no property set.
    EXPECT_EQ(captureFormFactor(defaults, source("mic.monitor", "mic")), 4);
    EXPECT_EQ(captureFormFactor(defaults, source("other", "", "headset")), 0);
    EXPECT_EQ(captureFormFactor(defaults, source("other")), 10);
    // The output's own monitor as default source is what plays, not a microphone.
    defaults.source = "speakers.monitor";
    // Without the microphone rule the property decides, and as there is none the result is 10.
    EXPECT_EQ(captureFormFactor(defaults, source("speakers.monitor", "speakers")), 10);
    // No output at all: the default source is still the microphone.
    EXPECT_EQ(captureFormFactor(PulseServerDefaults {"", "usb"}, source("usb", "", "headset")), 4);
}

TEST(AudioSourceRules, ListingOrder)
{
    // Deliberately not in the expected order: the default source is third and the default sink's
    // monitor first, so both have to move.
    std::vector<PulseSourceRecord> sources = {
        source("speakers.monitor", "speakers", std::nullopt, "Monitor of Speakers"),
        source("line", "", std::nullopt, "Line In"),
        source("usb", "", "microphone", "USB Mic \xc3\xa4"),
        source("bare"),
    };
    auto devices = orderAudioSources({"speakers", "usb"}, sources);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].sourceName, "usb");
    // The bytes c3 a4 are UTF-8 for U+00E4, so this also checks that names are decoded into wide
    // characters.
    EXPECT_EQ(devices[0].name, L"USB Mic \u00e4");
    EXPECT_EQ(devices[1].sourceName, "line");
    EXPECT_EQ(devices[2].name, L"bare");  // no description: the source's name
    EXPECT_EQ(devices[3].kind, AudioSourceKind::loopback);
    EXPECT_EQ(devices[3].name, L"Loopback");
    EXPECT_EQ(devices[3].sourceName, "speakers.monitor");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(devices[i].kind, AudioSourceKind::captureDevice);

    // No default sink (or its monitor missing): every source, no loopback.
    devices = orderAudioSources({"", "line"}, sources);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].sourceName, "line");
    EXPECT_EQ(devices[1].sourceName, "speakers.monitor");
    for (const AudioDeviceInfo& device : devices)
        EXPECT_EQ(device.kind, AudioSourceKind::captureDevice);
}

}  // namespace
