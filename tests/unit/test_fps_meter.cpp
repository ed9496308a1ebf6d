/*
 * Feeds made-up tick counts to a zeroed fps_meter, whose samples build up from call to call, so
 * rates are checked without waiting; only the date test reads the clock.
 */
#include <gtest/gtest.h>

#include "host/fps_meter.h"
#include "host/sys_utils.h"

TEST(FpsMeter, SettlesAtSixtyTwoOrSixtyThreeAt16ms)
{
    fps_meter m = {};
    Uint32 now = 1000;
    int fps = 0;
    // By the end the long first sample has left the ring, so the rate nears 1000 / 16 = 62.5.
    for (int i = 0; i < 300; i++) {
        now += 16;
        fps = fps_iteration_at(&m, now);
    }
    EXPECT_GE(fps, 62);
    EXPECT_LE(fps, 63);
}

TEST(FpsMeter, ZeroRecordReadsLowFromTickZero)
{
    fps_meter m = {};
    // The first sample spans the whole time since tick 0.
    int fps = 0;
    // Eight frames over 10112 ms come to about 1 fps.
    for (Uint32 now = 10000; now < 10000 + 16 * 8; now += 16) {
        fps = fps_iteration_at(&m, now);
    }
    EXPECT_LT(fps, 10);
}

TEST(FpsMeter, NoTimeGivesZero)
{
    fps_meter m = {};
    // With no elapsed time there is nothing to divide by, yet the frame still counts.
    EXPECT_EQ(fps_iteration_at(&m, 0), 0);
    EXPECT_EQ(m.frames, 1u);
}

TEST(FpsMeter, RingReplacesOldestSample)
{
    fps_meter m = {};
    Uint32 now = 0;
    // Eight 125 ms samples of 5 frames each, then slower samples replace them.
    for (int s = 0; s < 8; s++) {
        for (int f = 0; f < 5; f++) {
            now += 25;
            fps_iteration_at(&m, now);
        }
    }
    EXPECT_EQ(m.sum_ms, 1000u);
    EXPECT_EQ(m.sum_frames, 40u);
    // The eighth sample wraps the index to the oldest slot, which is overwritten next.
    EXPECT_EQ(m.ring_index, 0);
    for (int s = 0; s < 8; s++) {
        now += 250;
        fps_iteration_at(&m, now);
    }
    EXPECT_EQ(m.sum_ms, 2000u);
    EXPECT_EQ(m.sum_frames, 8u);
    EXPECT_EQ(fps_iteration_at(&m, now), 5);  // (1 + 8) / 2.0 s + 0.5
}

TEST(Datetime, FieldsInRange)
{
    int y, mo, d, h, mi, s;
    current_datetime(&y, &mo, &d, &h, &mi, &s);
    EXPECT_GE(y, 2024);
    EXPECT_GE(mo, 1);
    EXPECT_LE(mo, 12);
    EXPECT_GE(d, 1);
    EXPECT_LE(d, 31);
    EXPECT_LE(h, 23);
    EXPECT_LE(mi, 59);
    EXPECT_LE(s, 59);
    // All outputs may be null at once.
    current_datetime(NULL, NULL, NULL, NULL, NULL, NULL);
}
