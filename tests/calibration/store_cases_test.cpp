// The shared table of store cases (tests/data/store_cases.json) through the calibration core: the
// command line's parser for text, the refusal before anything is sent, the note, the stored form,
// and the store and its read-back on the simulated Trevalon-200. The Python package's tests run
// the same table, so the two programs keep one set of rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "calibration/stored_offsets.h"
#include "device/offset_record.h"
#include "platform/byte_order.h"
#include "tests/calibration/measurement_fixture.h"
#include "tests/calibration/store_cases.h"

namespace {

using nlohmann::json;

const json& Table() {
    static const json table = json::parse(testsupport::kStoreCasesJson);
    return table;
}

struct StoreCase {
    json entry;
    std::string name() const { return entry.at("name").get<std::string>(); }
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.entry.dump(); }

std::vector<StoreCase> Cases() {
    std::vector<StoreCase> cases;
    for (const json& entry : Table().at("cases")) cases.push_back({entry});
    return cases;
}

// An asked value as the command takes it: a text through the command line's parser, a number
// only when it is a whole number that 32 bits hold (and its decimal text parses to the same).
std::optional<std::int32_t> AskedOffset(const json& asked) {
    std::int32_t value = 0;
    if (asked.is_string()) {
        if (!calibration::ParseOffset(asked.get<std::string>(), &value)) return std::nullopt;
        return value;
    }
    const bool parses = calibration::ParseOffset(asked.dump(), &value);
    if (!asked.is_number_integer()) {
        EXPECT_FALSE(parses) << asked.dump();
        return std::nullopt;
    }
    const bool fits = asked.is_number_unsigned() ? asked.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                                                 : asked.get<std::int64_t>() >= INT32_MIN &&
                                                       asked.get<std::int64_t>() <= INT32_MAX;
    EXPECT_EQ(parses, fits) << asked.dump();
    if (!fits) return std::nullopt;
    EXPECT_EQ(value, asked.get<std::int64_t>());
    return value;
}

std::string Refused(const json& entry) {
    return entry.contains("refused") ? entry.at("refused").at("reason").get<std::string>() : "";
}

class StoreCases : public testsupport::MeasurementTest, public ::testing::WithParamInterface<StoreCase> {
protected:
    std::int32_t Held(std::uint8_t address) {
        const auto bytes = firmware->CalibrationMemory().Peek(address, brindle::offset_record::kWordSize);
        return static_cast<std::int32_t>(platform::ReadLe32(bytes.data()));
    }
};

TEST_P(StoreCases, AsTheTableSays) {
    const json& entry = GetParam().entry;
    const std::optional<std::int32_t> left = AskedOffset(entry.at("left"));
    const std::optional<std::int32_t> right = AskedOffset(entry.at("right"));
    if (!left || !right) {
        ASSERT_EQ(Refused(entry), "not_a_whole_number");
        EXPECT_EQ(entry.at("refused").at("channel"), left ? "right" : "left");
        return;
    }
    const calibration::OffsetPair asked{*left, *right};
    const std::optional<std::string> refusal = calibration::StoreRefusal(asked);
    if (Refused(entry) == "beyond_limit") {
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(*refusal, entry.at("refused").at("text").get<std::string>());
        return;
    }
    ASSERT_EQ(Refused(entry), "") << "the table refuses a pair the core takes";
    ASSERT_FALSE(refusal.has_value()) << *refusal;

    const calibration::OffsetPair stored{entry.at("stored").at("left").get<std::int32_t>(),
                                         entry.at("stored").at("right").get<std::int32_t>()};
    EXPECT_EQ(calibration::StoreNote(asked), entry.value("note", ""));
    EXPECT_EQ(calibration::StoredFormOf(asked), stored);
    // The memory starts erased: every word the store leaves is one it wrote.
    ConnectFresh();
    calibration::OffsetPair asLeft;
    bool readBack = false;
    EXPECT_EQ(calibration::StoreOffsets(*daq, asked, &asLeft, &readBack), calibration::StoreResult::kStored);
    EXPECT_TRUE(readBack);
    EXPECT_EQ(asLeft, stored);
    EXPECT_EQ(Held(brindle::offset_record::kLeftAddress), stored.left);
    EXPECT_EQ(Held(brindle::offset_record::kRightAddress), stored.right);
}

INSTANTIATE_TEST_SUITE_P(Table, StoreCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name(); });

// The command line names the channels by its arguments; the texts are otherwise the table's.
TEST(StoreRefusal, TakesTheCallersNamesForTheChannels) {
    EXPECT_EQ(calibration::StoreRefusal({0, 90000}, {"LEFT", "RIGHT"}),
              "RIGHT 90000 cannot be stored: the device keeps offsets of magnitude at most 83886");
    EXPECT_EQ(calibration::StoreNote({-1, 0}, {"L", "R"}),
              "L -1 stored as 0 (the memory reads its erased mark -1 as 0)");
}

using StoredWords = testsupport::MeasurementTest;

// What a read makes of the words the memory may hold, on both channels.
TEST_F(StoredWords, ReadAsTheTableSays) {
    ConnectFresh();
    for (const json& row : Table().at("stored_words")) {
        const std::int32_t word = row.at("word").get<std::int32_t>();
        const std::int32_t offset = row.at("offset").get<std::int32_t>();
        std::vector<std::uint8_t> bytes(brindle::offset_record::kWordSize);
        platform::WriteLe32(bytes.data(), static_cast<std::uint32_t>(word));
        firmware->CalibrationMemory().Poke(brindle::offset_record::kLeftAddress, bytes);
        firmware->CalibrationMemory().Poke(brindle::offset_record::kRightAddress, bytes);
        EXPECT_EQ(brindle::offset_record::OffsetFromStoredWord(word), offset) << word;
        calibration::OffsetPair read{12345, 12345};
        ASSERT_TRUE(calibration::ReadStoredOffsets(*daq, &read)) << word;
        EXPECT_EQ(read, (calibration::OffsetPair{offset, offset})) << word;
    }
}

}  // namespace
