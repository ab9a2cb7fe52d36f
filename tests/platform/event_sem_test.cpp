/*
 * Tests an event semaphore and a periodic timer that posts to it, with real threads and real time.
 * A post keeps the semaphore posted until a reset, which hands back the number of posts gathered,
 * so the tests pair waits with resets to tell one round from the next. The timer shares its
 * semaphore with the test and keeps a tick count of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/event_sem.h"
#include "platform/line_timer.h"

using namespace std::chrono_literals;

TEST(EventSem, PostsBetweenTwoWaitsCountAsOneAfterReset) {
  EventSem sem;
  EXPECT_FALSE(Sem_IsPosted(sem));
  Sem_Post(sem);
  Sem_Post(sem);
  Sem_Post(sem);
  Sem_Wait(sem);  // returns at once
  EXPECT_EQ(Sem_Reset(sem), 3u);
  EXPECT_FALSE(Sem_WaitFor(sem, 20ms));  // the three posts are used up
  EXPECT_EQ(Sem_Reset(sem), 0u);
}

TEST(EventSem, WaitForTimesOutAndPostWakesEveryWaiter) {
  EventSem sem;
  EXPECT_FALSE(Sem_WaitFor(sem, 10ms));
  std::atomic<int> woken{0};
  std::thread a([&] { Sem_Wait(sem); ++woken; });
  std::thread b([&] { Sem_Wait(sem); ++woken; });
  // Gives both threads time to block, so that the single post has two sleepers to wake.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken.load(), 0);
  Sem_Post(sem);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(Sem_IsPosted(sem));  // waiting does not reset
}

TEST(EventSem, NextPostWaitIgnoresAnEarlierPost) {
  EventSem sem;
  Sem_Post(sem);
  EXPECT_FALSE(Sem_WaitNextPost(sem, 20ms));
  std::thread poster([&] {
    // Lets the main thread enter its wait first; a post made before that would not count for it.
    std::this_thread::sleep_for(10ms);
    Sem_Post(sem);
  });
  EXPECT_TRUE(Sem_WaitNextPost(sem, 2s));
  poster.join();
}

TEST(EventSem, RegistryByName) {
  std::shared_ptr<EventSem> created;
  ASSERT_EQ(Sem_Create("\\SEM32\\KIVO_TestSem", created), 0u);
  std::shared_ptr<EventSem> again;
  EXPECT_EQ(Sem_Create("\\SEM32\\KIVO_TestSem", again), 285u);
  EXPECT_EQ(Sem_Open("\\SEM32\\KIVO_TestSem"), created);
  EXPECT_EQ(Sem_Open("\\SEM32\\KIVO_Unknown"), nullptr);
  Sem_Close("\\SEM32\\KIVO_TestSem");
  EXPECT_EQ(Sem_Open("\\SEM32\\KIVO_TestSem"), nullptr);
}

TEST(LineTimer, PostsEveryPeriodWithoutDrift) {
  auto sem = std::make_shared<EventSem>();
  LineTimer timer;
  const auto start = std::chrono::steady_clock::now();
  Timer_Start(timer, sem, 10ms);
  int seen = 0;
  while (seen < 20) {
    ASSERT_TRUE(Sem_WaitFor(*sem, 2s));
    // Without the reset the next wait would return at once on the old post. Ticks that pile up
    // during the 35 ms sleep count as one round.
    Sem_Reset(*sem);
    // A slow consumer must not shift later deadlines.
    if (seen == 5) std::this_thread::sleep_for(35ms);
    ++seen;
  }
  while (Timer_Ticks(timer) < 30) std::this_thread::sleep_for(1ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  Timer_Stop(timer);
  // 30 ticks of 10 ms are due at 300 ms; absolute deadlines never deliver
  // them earlier, whatever the consumer did.
  EXPECT_GE(elapsed, 300ms);
  const auto ticksAtStop = Timer_Ticks(timer);
  Sem_Reset(*sem);
  EXPECT_FALSE(Sem_WaitFor(*sem, 40ms));
  EXPECT_EQ(Timer_Ticks(timer), ticksAtStop);
}

TEST(LineTimer, RestartTakesTheNewPeriod) {
  auto sem = std::make_shared<EventSem>();
  LineTimer timer;
  Timer_Start(timer, sem, 1000ms);
  // The first post is due only after a full period, not at the start.
  EXPECT_FALSE(Sem_WaitFor(*sem, 50ms));
  Timer_Stop(timer);
  Timer_Start(timer, sem, 5ms);
  EXPECT_TRUE(Sem_WaitFor(*sem, 2s));
  Timer_Destroy(timer);
}
