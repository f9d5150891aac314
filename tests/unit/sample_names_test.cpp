// Sample names resolved through the inputs' headers: the first input that holds a name wins.
#include "sample_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "unit_support.h"

namespace {

using breltaphase::sample_names;
using breltaphase::sample_ref;
using inputs_t = std::vector<std::vector<std::string>>;

// The rule itself: the first input, in order, whose list holds the name.
sample_ref first_holder(const inputs_t &inputs, const std::string &name) {
    for (size_t i = 0; i < inputs.size(); i++)
        for (size_t s = 0; s < inputs[i].size(); s++)
            if (inputs[i][s] == name) return {static_cast<int>(i), static_cast<int>(s)};
    return {};
}

TEST(SampleNames, Names_ResolvedToTheirFirstInput) {
    // Every length the hash reads in its own way (under 4, under 8, whole words and a tail).
    const inputs_t inputs = {{"A", "Bb", "shared", "1234567", "12345678", "123456789abcdefgh", "S P"},
                             {"shared", "C", "12345678X", "#hash", "Bb"},
                             {"shared", "Bb", "E"}};
    unit::temp_dir dir;
    unit::sr_ptr srs = unit::make_reader(dir, inputs);
    const sample_names names(srs.get());
    struct {
        const char *name;
        sample_ref expected;
    } cases[] = {
        {"A", {0, 0}},
        {"Bb", {0, 1}},
        {"shared", {0, 2}},
        {"1234567", {0, 3}},
        {"12345678", {0, 4}},
        {"123456789abcdefgh", {0, 5}},
        {"S P", {0, 6}},
        {"C", {1, 1}},
        {"12345678X", {1, 2}},
        {"#hash", {1, 3}},
        {"E", {2, 2}},
        {"a", {}},
        {"S", {}},
        {"1234568", {}},
        {"123456789abcdefg", {}},
        {"shared ", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(names.find(c.name), c.expected) << '"' << c.name << '"';
        EXPECT_EQ(first_holder(inputs, c.name), c.expected) << "the case itself: " << c.name;
    }
    // A name ended in place inside a longer text, as the duplicates file's fields are.
    std::string line = "C\tE";
    line[1] = '\0';
    EXPECT_EQ(names.find(line.c_str(), 1), (sample_ref{1, 1}));
}

TEST(SampleNames, ResolvesToItself_UnlessAnEarlierInputHoldsTheName) {
    unit::temp_dir dir;
    const inputs_t distinct = {{"A", "B"}, {"C"}}, shared = {{"A", "B"}, {"C", "A"}, {"B"}};
    const unit::sr_ptr apart = unit::make_reader(dir, distinct);
    const sample_names apart_names(apart.get());
    for (const sample_ref s : {sample_ref{0, 0}, sample_ref{0, 1}, sample_ref{1, 0}})
        EXPECT_TRUE(apart_names.resolves_to_itself(s)) << s.input << ":" << s.sample;

    unit::temp_dir other;
    const unit::sr_ptr together = unit::make_reader(other, shared);
    const sample_names together_names(together.get());
    EXPECT_TRUE(together_names.resolves_to_itself({0, 0}));
    EXPECT_TRUE(together_names.resolves_to_itself({1, 0}));
    EXPECT_FALSE(together_names.resolves_to_itself({1, 1}));
    EXPECT_FALSE(together_names.resolves_to_itself({2, 0}));
    EXPECT_STREQ(together_names.name_of({2, 0}), "B");
}

// Many names, in several inputs that share some, so that slots collide and probes run on:
// every look-up as the rule says.
TEST(SampleNames, ManySharedNames_AsTheRule) {
    for (unsigned seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed);
        inputs_t inputs(3);
        for (auto &names : inputs) {
            std::vector<bool> taken(3000);
            for (int k = 0; k < 600; k++) {
                const unsigned id = rng() % 3000;
                if (taken[id]) continue;
                taken[id] = true;
                names.push_back("s" + std::string(rng() % 12, 'x') + std::to_string(id));
            }
        }
        unit::temp_dir dir;
        unit::sr_ptr srs = unit::make_reader(dir, inputs);
        const sample_names names(srs.get());
        for (const auto &list : inputs)
            for (const std::string &name : list) {
                ASSERT_EQ(names.find(name.c_str()), first_holder(inputs, name))
                    << "seed " << seed << ": " << name;
                ASSERT_FALSE(names.find((name + "y").c_str()).found()) << "seed " << seed << ": " << name;
            }
    }
}

}  // namespace
