// How `lockout sim --restart-every` judges a restarted server: each case
// plays the saves of a run (announced, confirmed, failed) and the new
// server's look at what it restored, and names the restart faults it must
// find, or none.
#include "CaseName.h"
#include "RestartCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// The SaveTime of every save below, in seconds and in ms.
const int32_t SAVE_TIME = 1700000000;
const int64_t SAVE_MS = static_cast<int64_t>(SAVE_TIME) * 1000;
// 5 minutes 30 s left at the save: a record keeps 5 minutes, so the lockout
// must end between SaveTime + 5 min and SaveTime + 6 min.
const int32_t FIVE_AND_A_HALF = 330000;
const int64_t FIVE_MIN = 300000;

SEntitySave Save(uint32_t entity, std::vector<SSavedTimer> timers = {})
{
    SEntitySave save;
    save.Entity = entity;
    save.SaveTime = SAVE_TIME;
    save.Spread = 20;
    save.Timers = std::move(timers);
    return save;
}

SRestoredEntity Found(int64_t savedAt, std::vector<std::pair<uint16_t, int64_t>> lockouts = {})
{
    SRestoredEntity entity;
    entity.Answer = ERecordLoad::Found;
    entity.SavedAt = savedAt;
    entity.Lockouts = std::move(lockouts);
    return entity;
}

SRestoredEntity NotFound(ERecordLoad answer = ERecordLoad::Missing,
                         std::vector<std::pair<uint16_t, int64_t>> lockouts = {})
{
    SRestoredEntity entity;
    entity.Answer = answer;
    entity.Lockouts = std::move(lockouts);
    return entity;
}

struct SCase
{
    std::string Name;
    // The saves of the server that is then killed.
    std::function<void(CRestartCheck&)> Saves;
    // What the next server restored, entity 1 and entity 2.
    std::vector<SRestoredEntity> Restored;
    uint64_t Faults;
    uint64_t Kept;
    // Shown in the first fault.
    std::string Text;
    int64_t LookedAt = SAVE_MS + 5000;
};

void PrintTo(const SCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SimRestartCheck : public ::testing::TestWithParam<SCase>
{
};

void SaveAndConfirm(CRestartCheck& check, int64_t savedAt, std::vector<SEntitySave> entities)
{
    check.Saving(savedAt, entities);
    check.Saved(savedAt);
}

TEST_P(SimRestartCheck, FindsEveryLockoutThatDidNotSurviveAsSaved)
{
    const SCase& c = GetParam();
    CRestartCheck check(2);
    SSimRestartSummary summary;
    // The first server starts from an empty store.
    SRestoredLook first;
    first.Entities = {NotFound(), NotFound()};
    ASSERT_TRUE(check.Restored(first, false, &summary));

    c.Saves(check);
    SRestoredLook look;
    look.LookedAt = c.LookedAt;
    look.Pairs = {{1, 1}, {4, 3}};
    look.Entities = c.Restored;
    ASSERT_TRUE(check.Restored(look, true, &summary));
    EXPECT_EQ(c.Faults, summary.Faults);
    EXPECT_EQ(c.Kept, summary.LockoutsKept);
    if (c.Faults > 0)
    {
        ASSERT_FALSE(summary.Examples.empty());
        EXPECT_NE(std::string::npos, summary.Examples[0].find(c.Text)) << summary.Examples[0];
    }
    else
    {
        EXPECT_TRUE(summary.Examples.empty()) << summary.Examples[0];
    }
}

const SCase CASES[] = {
    {"KeptAsSaved",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000, {{1, SAVE_MS + FIVE_MIN + 400}}), NotFound()},
     0,
     1,
     ""},
    {"UpToAMinuteLonger",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000, {{1, SAVE_MS + FIVE_MIN + 60000}}), NotFound()},
     0,
     1,
     ""},
    // 10 ms above 5 minutes when the server read it: the part, reading the
    // tick up to 20 ms later, may have kept 4 minutes.
    {"AMinuteLostToTheTickBetweenTheReads",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, 300010}})});
     },
     {Found(1000, {{1, SAVE_MS + 240000 + 300}}), NotFound()},
     0,
     1,
     ""},
    {"EndsBeforeTheSaveSaid",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000, {{1, SAVE_MS + FIVE_MIN - 2000}}), NotFound()},
     1,
     0,
     "entity 1 (4, 3): ends 2000 ms before its save's SaveTime plus the minutes kept"},
    {"EndsMoreThanAMinuteLater",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000, {{1, SAVE_MS + FIVE_MIN + 61000}}), NotFound()},
     1,
     0,
     "ends 1000 ms later than its save allowed"},
    {"NotEnforced",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000), NotFound()},
     1,
     0,
     "entity 1 (4, 3): 330000 ms left at its save, not enforced after the restart"},
    {"EndedBeforeTheLook",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, 90000}})});
     },
     {Found(1000), NotFound()},
     0,
     0,
     "",
     SAVE_MS + 70000},
    {"AMinuteOrLessIsNotKept",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(1, {{0, 59500}})});
     },
     {NotFound(), Found(1000, {{0, SAVE_MS + 59000}})},
     1,
     0,
     "entity 2 (1, 1): enforced after the restart with 59500 ms left at its save, which a "
     "record does not keep"},
    {"ALockoutTheSaveDidNotHold",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000, {{1, SAVE_MS + FIVE_MIN + 400}, {0, SAVE_MS + 1000}}), NotFound()},
     1,
     1,
     "entity 1 (1, 1): enforced after the restart, but its last save held no lockout on it"},
    {"ALockoutWithNoRecord",
     [](CRestartCheck&) {},
     {NotFound(), NotFound(ERecordLoad::Refused, {{0, SAVE_MS + 1000}})},
     1,
     0,
     "entity 2 (1, 1): enforced after the restart, but its last save held no lockout on it"},
    {"KilledBeforeTheConfirmationOfACommittedSave",
     [](CRestartCheck& k)
     {
         SaveAndConfirm(k, 1000, {Save(0)});
         k.Saving(2000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(2000, {{1, SAVE_MS + FIVE_MIN + 400}}), NotFound()},
     0,
     1,
     ""},
    {"KilledBeforeTheCommit",
     [](CRestartCheck& k)
     {
         SaveAndConfirm(k, 1000, {Save(0)});
         k.Saving(2000, {Save(0, {{1, FIVE_AND_A_HALF}})});
     },
     {Found(1000), NotFound()},
     0,
     0,
     ""},
    {"ATornSave",
     [](CRestartCheck& k)
     {
         SaveAndConfirm(k, 1000, {Save(0), Save(1)});
         k.Saving(2000, {Save(0), Save(1)});
     },
     {Found(2000), Found(1000)},
     1,
     0,
     "a save of 2 records was torn: 1 restored from it, 1 from older saves"},
    {"ACommittedRecordLost",
     [](CRestartCheck& k) {
         SaveAndConfirm(k, 1000, {Save(0), Save(1)});
     },
     {NotFound(), NotFound(ERecordLoad::Refused)},
     2,
     0,
     "entity 1: the new server found no record its last committed save wrote"},
    {"AnOlderRecordThanTheLastCommitted",
     [](CRestartCheck& k)
     {
         SaveAndConfirm(k, 1000, {Save(0)});
         SaveAndConfirm(k, 2000, {Save(0)});
     },
     {Found(1000), NotFound()},
     1,
     0,
     "entity 1: the new server found the record saved at 1000, not its last one committed or "
     "announced"},
    {"ARecordOfAFailedSave",
     [](CRestartCheck& k)
     {
         SaveAndConfirm(k, 1000, {Save(0)});
         k.Saving(2000, {Save(0)});
         k.SaveFailed(2000);
     },
     {Found(2000), NotFound()},
     1,
     0,
     "not its last one committed or announced"},
};

INSTANTIATE_TEST_SUITE_P(Restarts, SimRestartCheck, ::testing::ValuesIn(CASES), SCaseName());

TEST(SimRestartCheckRuns, RecordsOfAnEarlierRunStandUntilThisRunSavesOver)
{
    CRestartCheck check(1);
    SSimRestartSummary summary;
    SRestoredLook look;
    look.Pairs = {{1, 1}};
    look.LookedAt = SAVE_MS;
    // The first server finds a record this run never wrote: taken as it is,
    // lockout and all.
    look.Entities = {Found(500, {{0, SAVE_MS + 1000}})};
    ASSERT_TRUE(check.Restored(look, false, &summary));
    ASSERT_TRUE(check.Restored(look, true, &summary));
    EXPECT_EQ(0u, summary.Faults);
    EXPECT_EQ(1u, summary.EntitiesRestored);
    // Once this run's save is committed, the old record may not come back.
    SaveAndConfirm(check, 1000, {Save(0)});
    ASSERT_TRUE(check.Restored(look, true, &summary));
    EXPECT_EQ(1u, summary.Faults);
    EXPECT_NE(std::string::npos, summary.Examples[0].find("found the record saved at 500"));
    // A look that misses an entity is not a look at this run.
    look.Entities.clear();
    EXPECT_FALSE(check.Restored(look, true, &summary));
}

// The first server finds a record this run never wrote, with one lockout
// 10 minutes from its look. Each later server, until this run saves over
// it, must find that record and enforce what the first one did; a fault is
// found at every restart it happens at, the second as much as the first.
const int64_t EARLIER_END = SAVE_MS + 600000;

struct SEarlierCase
{
    std::string Name;
    // What the first server enforced from the record.
    std::vector<std::pair<uint16_t, int64_t>> First;
    // This run's saves after the first look.
    std::function<void(CRestartCheck&)> Saves;
    // What the second and the third server restored.
    SRestoredEntity Second;
    SRestoredEntity Third;
    // Faults after each of the two looks, and shown in the first.
    uint64_t FaultsAfterSecond;
    uint64_t FaultsAfterThird;
    std::string Text;
};

void PrintTo(const SEarlierCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SimRestartCheckEarlierRun : public ::testing::TestWithParam<SEarlierCase>
{
};

TEST_P(SimRestartCheckEarlierRun, ARecordOfAnEarlierRunMustComeBackAsTheFirstServerFoundIt)
{
    const SEarlierCase& c = GetParam();
    CRestartCheck check(1);
    SSimRestartSummary summary;
    SRestoredLook look;
    look.Pairs = {{1, 1}, {4, 3}};
    look.LookedAt = SAVE_MS;
    look.Entities = {Found(500, c.First)};
    ASSERT_TRUE(check.Restored(look, false, &summary));
    c.Saves(check);

    look.LookedAt = SAVE_MS + 5000;
    look.Entities = {c.Second};
    ASSERT_TRUE(check.Restored(look, true, &summary));
    EXPECT_EQ(c.FaultsAfterSecond, summary.Faults);
    look.LookedAt = SAVE_MS + 9000;
    look.Entities = {c.Third};
    ASSERT_TRUE(check.Restored(look, true, &summary));
    EXPECT_EQ(c.FaultsAfterThird, summary.Faults);
    if (c.FaultsAfterThird > 0)
    {
        ASSERT_FALSE(summary.Examples.empty());
        EXPECT_NE(std::string::npos, summary.Examples[0].find(c.Text)) << summary.Examples[0];
    }
    else
    {
        EXPECT_TRUE(summary.Examples.empty()) << summary.Examples[0];
    }
}

void NoSave(CRestartCheck&)
{
}

const SEarlierCase EARLIER_CASES[] = {
    // The restore counts the seconds since SaveTime from its own moment.
    {"TheSameRecordAndLockoutEachTime",
     {{0, EARLIER_END}},
     NoSave,
     Found(500, {{0, EARLIER_END + 400}}),
     Found(500, {{0, EARLIER_END - 300}}),
     0,
     0,
     ""},
    {"AnAnnouncedSaveTheKillCameBefore",
     {{0, EARLIER_END}},
     [](CRestartCheck& k) { k.Saving(1000, {Save(0)}); },
     Found(500, {{0, EARLIER_END}}),
     Found(500, {{0, EARLIER_END}}),
     0,
     0,
     ""},
    // Gone by the second look, give or take a second.
    {"ALockoutEndedByTheLookIsNotMissed",
     {{0, SAVE_MS + 4000}},
     NoSave,
     Found(500),
     Found(500),
     0,
     0,
     ""},
    {"ItsLockoutGoneAtTheThirdLook",
     {{0, EARLIER_END}},
     NoSave,
     Found(500, {{0, EARLIER_END}}),
     Found(500),
     0,
     1,
     "entity 1 (1, 1): enforced by the first server from the record of an earlier run"},
    {"TheRecordLost",
     {{0, EARLIER_END}},
     NoSave,
     NotFound(),
     NotFound(),
     1,
     2,
     "found no record in place of the record of an earlier run (saved at 500)"},
    {"TheRecordRefused",
     {{0, EARLIER_END}},
     NoSave,
     NotFound(ERecordLoad::Refused),
     NotFound(ERecordLoad::Refused),
     1,
     2,
     "refused the record in place of the record of an earlier run"},
    {"ARecordNobodyWrote",
     {{0, EARLIER_END}},
     NoSave,
     Found(700, {{0, EARLIER_END}}),
     Found(700, {{0, EARLIER_END}}),
     1,
     2,
     "found the record saved at 700, not the record of an earlier run (saved at 500)"},
    {"ItsLockoutGone",
     {{0, EARLIER_END}},
     NoSave,
     Found(500),
     Found(500),
     1,
     2,
     "entity 1 (1, 1): enforced by the first server from the record of an earlier run"},
    {"ALockoutAdded",
     {{0, EARLIER_END}},
     NoSave,
     Found(500, {{0, EARLIER_END}, {1, SAVE_MS + 300000}}),
     Found(500, {{0, EARLIER_END}, {1, SAVE_MS + 300000}}),
     1,
     2,
     "entity 1 (4, 3): enforced after the restart, but not as the first server enforced it"},
    // Reported as enforced otherwise, and as missing from what it was.
    {"ItsLockoutLonger",
     {{0, EARLIER_END}},
     NoSave,
     Found(500, {{0, EARLIER_END + 5000}}),
     Found(500, {{0, EARLIER_END + 5000}}),
     2,
     4,
     "enforced after the restart, but not as the first server enforced it"},
    // Once this run's save is committed, the old record may not come back,
    // at the next restart or any later one.
    {"TheOldRecordAfterThisRunSavedOver",
     {{0, EARLIER_END}},
     [](CRestartCheck& k) { SaveAndConfirm(k, 1000, {Save(0)}); },
     Found(500, {{0, EARLIER_END}}),
     Found(500, {{0, EARLIER_END}}),
     1,
     2,
     "found the record saved at 500, not its last one committed or announced"},
};

INSTANTIATE_TEST_SUITE_P(Restarts, SimRestartCheckEarlierRun, ::testing::ValuesIn(EARLIER_CASES),
                         SCaseName());

} // namespace
