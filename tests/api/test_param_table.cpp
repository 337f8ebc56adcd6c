// The library's parameter table: what a host reads instead of keeping its own copy.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "vemo.h"

namespace {

TEST(ParamTable, OneEntryPerIndexWithUniqueNamesAndDefaultsInRange)
{
    ASSERT_EQ(vemo_param_count(), P_COUNT);
    EXPECT_EQ(vemo_param(-1), nullptr);
    EXPECT_EQ(vemo_param(vemo_param_count()), nullptr);
    std::set<std::string> names;
    for (int i = 0; i < vemo_param_count(); i++) {
        const VemoParam *e = vemo_param(i);
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(e->name);
        EXPECT_EQ(e->index, i);
        EXPECT_TRUE(names.insert(e->name).second) << "duplicate name";
        EXPECT_LE(e->min, e->def);
        EXPECT_LE(e->def, e->max);
        ASSERT_NE(e->unit, nullptr);
        ASSERT_NE(e->meaning, nullptr);
        if (e->kind == VEMO_KIND_SELECTOR) {
            // Every value of the range has a name.
            EXPECT_EQ(e->value_count, static_cast<int>(e->max) + 1);
            for (int v = 0; v < e->value_count; v++) EXPECT_NE(e->values[v], nullptr);
        } else {
            EXPECT_EQ(e->value_count, 0);
        }
    }
    EXPECT_STREQ(vemo_param(P_DLY_TYPE)->values[DLY_TAPE], "tape");
    EXPECT_STREQ(vemo_param(P_REV_TYPE)->values[REV_PLATE], "plate");
}

TEST(ParamTable, FindsNamesCaseInsensitively)
{
    struct Case {
        const char *name;
        int index;
    } cases[] = {{"dly_time", P_DLY_TIME}, {"DLY_TIME", P_DLY_TIME}, {"on", P_ON}, {"rev_mix", P_REV_MIX},
                 {"dly_tim", -1},          {"", -1},                 {"p_on", -1}};
    for (const Case &c : cases) EXPECT_EQ(vemo_param_find(c.name), c.index) << c.name;
    EXPECT_EQ(vemo_param_find(nullptr), -1);
}

TEST(ParamTable, DefaultsFillOnlyWhatTheHostAsksFor)
{
    constexpr float CANARY = -12345.0f;
    std::vector<float> p(P_COUNT + 4, CANARY);
    // A host built against a header with fewer parameters asks for fewer.
    EXPECT_EQ(vemo_param_defaults(p.data(), 3), 3);
    EXPECT_EQ(p[P_ON], 1.0f);
    EXPECT_EQ(p[P_INGAIN], 1.0f);
    EXPECT_EQ(p[P_OUTGAIN], 1.0f);
    EXPECT_EQ(p[3], CANARY);
    // One built against a newer header asks for more: the rest stays its own.
    EXPECT_EQ(vemo_param_defaults(p.data(), P_COUNT + 4), P_COUNT);
    for (int i = 0; i < P_COUNT; i++) EXPECT_EQ(p[i], vemo_param(i)->def) << i;
    EXPECT_EQ(p[P_COUNT], CANARY);
    EXPECT_EQ(vemo_param_defaults(p.data(), 0), 0);
    EXPECT_EQ(vemo_param_defaults(nullptr, P_COUNT), 0);
}

TEST(ParamTable, DefaultsAreWhatAFreshEngineRunsOn)
{
    // The delay is the one stage on by default: a click repeats after dly_time at dly_mix.
    float p[P_COUNT];
    vemo_param_defaults(p, P_COUNT);
    Eng *fresh = eng_create(48000, 256);
    Eng *given = eng_create(48000, 256);
    eng_set_params(given, p);
    std::vector<float> in(512, 0.0f), a(512), b(512);
    in[0] = in[1] = 0.5f;
    for (int k = 0; k < 100; k++) {
        eng_process(fresh, in.data(), a.data(), 256);
        eng_process(given, in.data(), b.data(), 256);
        ASSERT_EQ(a, b) << "block " << k;
        in[0] = in[1] = 0.0f;
    }
    eng_destroy(fresh);
    eng_destroy(given);
}

}  // namespace
