#include "dsp/carrier_notch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <tuple>
#include <vector>

#include "tools/siggen.h"

namespace {

constexpr float kRate = 8000.0f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Audio as the demodulator gets it after the input tuning (black 1900 Hz,
// white 1100 Hz, each `offsetHz` off), with `snrDb` of noise and a
// carrier at `carrierHz` (0: none) from `carrierFrom` seconds.
AudioFormat Tuned_Audio(double offsetHz, double snrDb, double carrierHz, double carrierFrom = 0) {
  AudioFormat f;
  f.blackHz = 1900;
  f.whiteHz = 1100;
  f.amplitude = 0.3;
  f.noise = true;
  f.snrDb = snrDb;
  f.offsetHz = offsetHz;
  f.carrierHz = carrierHz;
  f.carrierFrom = carrierFrom;
  return f;
}

// A broadcast in such audio: start signal, phasing lines, a weather chart
// (mostly white), stop signal, ten seconds of black.
std::vector<float> Broadcast(int ioc, double offsetHz, double snrDb, double carrierHz, int chartLines = 120,
                             double leadSeconds = 0, double carrierFrom = 0) {
  const auto chart = std::make_shared<GreyImage>(Draw_Weather_Chart(1720, chartLines));
  const FaxTransmission tx = Standard_Transmission(chart, 120, ioc, 30, Polarity::Normal, leadSeconds);
  return Render_Audio_All(tx, Tuned_Audio(offsetHz, snrDb, carrierHz, carrierFrom));
}

// The complex amplitude of `hz` in s[from … to), as a lock-in amplifier
// measures it.
double Level(const std::vector<float>& s, std::size_t from, std::size_t to, double hz) {
  std::complex<double> sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * std::polar(1.0, -kTwoPi * hz * static_cast<double>(i) / kRate);
  return std::abs(sum) / static_cast<double>(to - from);
}

// Runs the notch over `audio` in calls of `chunk` samples; returns the
// notched audio.
std::vector<float> Notch(CarrierNotch& notch, std::vector<float> audio, std::size_t chunk = 256) {
  for (std::size_t at = 0; at < audio.size(); at += chunk) {
    Notch_Carriers(notch, audio.data() + at, static_cast<std::uint32_t>(std::min(chunk, audio.size() - at)));
  }
  return audio;
}

// A carrier as strong as the signal anywhere in the band but on the tones
// is found to a fraction of a hertz and taken out by at least 30 dB. When
// it comes with the start signal it is found within the start signal's
// first four seconds, before the lines the automatic tuning measures, also
// on a line of the start signal's comb (300 Hz steps from the centre)
// except at the centre itself, where the comb's line can cancel much of
// it: that one is found once the start signal has ended, or before the
// start signal when it was there before, and then kept through it.
TEST(CarrierNotch, FindsAndSuppressesASteadyCarrierAnywhereInTheBand) {
  const struct {
    double hz, leadSeconds, bySeconds;
  } cases[] = {{650, 0, 4},  {1000, 0, 4}, {1250, 0, 4}, {1600, 0, 4}, {1700, 0, 4}, {2050, 0, 4},
               {2300, 0, 4}, {2900, 0, 4}, {900, 0, 4},  {1800, 0, 4}, {2400, 0, 4}, {1500, 0, 4},
               {1500, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz, " << c.leadSeconds << " s before the start signal");
    const std::vector<float> in = Broadcast(576, 0, 10, c.hz, 60, c.leadSeconds);
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, 1900, 1100);
    std::vector<float> out = in;
    double foundAt = -1;
    float found[kMaxCarriers] = {};
    for (std::size_t at = 0; at < out.size(); at += 400) {
      Notch_Carriers(notch, out.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(400, out.size() - at)));
      if (foundAt < 0 && Notched_Carriers(notch, found) > 0) foundAt = static_cast<double>(at + 400) / kRate;
    }
    EXPECT_GE(foundAt, 0.0);
    EXPECT_LE(foundAt, c.bySeconds);
    ASSERT_EQ(Notched_Carriers(notch, found), 1u);
    EXPECT_NEAR(found[0], c.hz, 0.2);
    const auto from = static_cast<std::size_t>((c.bySeconds + 1) * kRate);
    const double before = Level(in, from, in.size(), c.hz);
    const double after = Level(out, from, out.size(), c.hz);
    EXPECT_LE(20.0 * std::log10(after / before), -30.0);
  }
}

// A clean broadcast makes lines of its own: the tones on long white (or
// black) stretches, the phasing lines, the start and stop signals' combs.
// None becomes a notch, the samples pass unchanged, at either IOC, in
// little and in more noise, tuned or mistuned (the guard bands lie around
// the tones as automatic tuning would give them).
TEST(CarrierNotch, LeavesACleanBroadcastAlone) {
  const struct {
    int ioc;
    double offsetHz, snrDb;
  } cases[] = {{576, 0, 10}, {576, 0, 30}, {288, 0, 10}, {576, 150, 10}, {576, -150, 10}, {288, 200, 20}, {576, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "IOC " << c.ioc << ", " << c.offsetHz << " Hz off, " << c.snrDb << " dB");
    const std::vector<float> in = Broadcast(c.ioc, c.offsetHz, c.snrDb, 0);
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, static_cast<float>(1900 + c.offsetHz), static_cast<float>(1100 + c.offsetHz));
    const std::vector<float> out = Notch(notch, in);
    EXPECT_EQ(notch.changes, 0u);
    EXPECT_EQ(out, in);
  }
}

// Tones far from where the caller expects them (a receiver tuned 400 Hz
// off, or a recording given the wrong input tuning) fall outside the
// guard bands; they still pause for every line-start pulse and for the
// picture's other tone, so neither becomes a notch through the start
// signal, the phasing lines and the picture. (The steady black after the
// stop signal would: it is indistinguishable from a carrier.)
TEST(CarrierNotch, TonesOutsideTheGuardBandsAreNotTakenForCarriers) {
  for (const double offsetHz : {400.0, -400.0, 250.0}) {
    SCOPED_TRACE(offsetHz);
    std::vector<float> in = Broadcast(576, offsetHz, 10, 0, 60);
    in.resize(50 * 8000);  // start signal, phasing lines, picture
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, 1900, 1100);
    Notch(notch, in);
    EXPECT_EQ(notch.changes, 0u);
  }
}

// A line on a tone is the tone: when the tones move onto a notched
// carrier the notch goes -- unless the carrier was proven one beside a
// start signal, which has no line on the tones; when the carrier stops,
// the notch goes within two blocks.
TEST(CarrierNotch, NotchGoesWithItsCarrierOrWhenATonesMovesOntoIt) {
  float found[kMaxCarriers];
  CarrierNotch notch;
  Design_CarrierNotch(notch, kRate);
  Set_CarrierTones(notch, 1900, 1100);
  // The carrier alone: the tones move onto it, or it stops.
  std::vector<float> tone(6 * 8000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.3 * std::sin(kTwoPi * 2200.0 * i / kRate));
  for (const bool moveTones : {true, false}) {
    SCOPED_TRACE(moveTones ? "tones moved onto it" : "carrier stopped");
    Reset_CarrierNotch(notch);
    Set_CarrierTones(notch, 1900, 1100);
    Notch(notch, tone);
    ASSERT_EQ(Notched_Carriers(notch, found), 1u);
    EXPECT_NEAR(found[0], 2200.0f, 0.05f);
    if (moveTones) {
      Set_CarrierTones(notch, 2230, 1430);
      Notch(notch, std::vector<float>(tone.begin(), tone.begin() + kCarrierBlock));
    } else {
      // (The first block of silence still holds the tone's end.)
      Notch(notch, std::vector<float>(3 * kCarrierBlock, 0.0f));
    }
    EXPECT_EQ(Notched_Carriers(notch, found), 0u);
  }

  // Found while the start signal ran: the tones may move onto it.
  const std::vector<float> in = Broadcast(576, 0, 10, 1600, 60);
  Reset_CarrierNotch(notch);
  Set_CarrierTones(notch, 1900, 1100);
  Notch(notch, std::vector<float>(in.begin(), in.begin() + 5 * 8000));
  ASSERT_EQ(Notched_Carriers(notch, found), 1u);
  Set_CarrierTones(notch, 1630, 830);
  Notch(notch, std::vector<float>(in.begin() + 5 * 8000, in.begin() + 10 * 8000));
  ASSERT_EQ(Notched_Carriers(notch, found), 1u);
  EXPECT_NEAR(found[0], 1600.0f, 0.2f);
}

// A carrier on a tone, or near one, looks like the tone to the spectrum
// everywhere but beside the start signal, whose alternation has no line on
// the tones: there it is found (by the start signal's fourth second) and
// then followed through the phasing lines and the picture, whose own runs
// of the tone spread around it. Away from the tones its notch takes it out
// by 30 dB; within kCarrierNotchHz of a tone only by kCarrierShallowDb (a
// full notch would take the tone's steady stretches too), and so on the
// stop signal's lines while the stop signal runs (at 1500 Hz, its
// strongest, and 1950 Hz). The start signal at IOC 288 (675 Hz) serves as
// well as the one at IOC 576.
TEST(CarrierNotch, FindsACarrierOnATone) {
  constexpr double kFull = -30;  // at least this deep
  const double shallow = -kCarrierShallowDb;
  const struct {
    double hz, pictureDb, stopDb;
    int ioc;
  } cases[] = {{1900, shallow, shallow, 576}, {1100, shallow, shallow, 576}, {1905, shallow, shallow, 576},
               {1920, kFull, kFull, 576},     {1080, kFull, kFull, 576},     {1950, kFull, shallow, 576},
               {1500, kFull, shallow, 576},   {1900, shallow, shallow, 288}, {1100, shallow, shallow, 288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz, IOC " << c.ioc);
    const std::vector<float> in = Broadcast(c.ioc, 0, 10, c.hz, 60);
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, 1900, 1100);
    std::vector<float> out = in;
    const std::size_t startEnd = 4 * 8000;
    Notch(notch, std::vector<float>(out.begin(), out.begin() + startEnd));
    float found[kMaxCarriers] = {};
    ASSERT_EQ(Notched_Carriers(notch, found), 1u);
    EXPECT_NEAR(found[0], c.hz, 0.2);
    Reset_CarrierNotch(notch);
    Set_CarrierTones(notch, 1900, 1100);
    out = Notch(notch, in);
    // Start 5 s, phasing lines 15 s, picture 30 s, stop signal 5 s.
    const auto depth = [&](double from, double to) {
      const auto a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
      return 20.0 * std::log10(Level(out, a, b, c.hz) / Level(in, a, b, c.hz));
    };
    for (const auto& [name, db, expected] : {std::tuple{"picture", depth(20, 50), c.pictureDb},
                                             std::tuple{"stop signal", depth(51.5, 55), c.stopDb}}) {
      if (expected == kFull) {
        EXPECT_LE(db, kFull) << name;
      } else {
        EXPECT_NEAR(db, expected, 1.0) << name;
      }
    }
  }
}

// A carrier that comes on during the picture, on or beside the tone the
// chart seldom sends (black), is heard while the signal sends white: it
// is found within two seconds and notched (only lowered on the tone
// itself) for the rest of the picture. The phasing lines before it, where
// the black tone is steady, were left alone.
TEST(CarrierNotch, FindsACarrierThatComesOnBesideATone) {
  const struct {
    double hz, pictureDb;
  } cases[] = {{1900, -kCarrierShallowDb}, {1950, -30}, {1860, -30}, {1100, -kCarrierShallowDb}, {1060, -30}, {1140, -30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz");
    // Start 5 s, phasing lines 15 s, picture 30 s: the carrier from 30 s.
    const std::vector<float> in = Broadcast(576, 0, 10, c.hz, 60, 0, 30);
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, 1900, 1100);
    Notch(notch, std::vector<float>(in.begin(), in.begin() + 30 * 8000));
    EXPECT_EQ(notch.changes, 0u);
    Reset_CarrierNotch(notch);
    Set_CarrierTones(notch, 1900, 1100);
    const std::vector<float> out = Notch(notch, in);
    float found[kMaxCarriers] = {};
    ASSERT_EQ(Notched_Carriers(notch, found), 1u);
    EXPECT_NEAR(found[0], c.hz, 0.5);
    const auto from = static_cast<std::size_t>(32 * kRate), to = static_cast<std::size_t>(50 * kRate);
    const double db = 20.0 * std::log10(Level(out, from, to, c.hz) / Level(in, from, to, c.hz));
    if (c.pictureDb <= -30) {
      EXPECT_LE(db, c.pictureDb);
    } else {
      EXPECT_NEAR(db, c.pictureDb, 1.5);
    }
  }
}

// A carrier on a line of the stop signal's comb (its centre between the
// tones, or 450 Hz beside it) is notched with that line: the comb
// around it is still heard, two and a half seconds into the stop signal
// and never before it. A carrier off the comb is not taken for the stop signal.
TEST(CarrierNotch, HearsTheStopSignalAroundACarrierOnItsComb) {
  const struct {
    double hz;
    bool heard;
  } cases[] = {{1500, true}, {1503, true}, {1950, true}, {1050, true}, {1250, false}, {1720, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz");
    const auto chart = std::make_shared<GreyImage>(Draw_Weather_Chart(1720, 60));
    const FaxTransmission tx = Standard_Transmission(chart, 120, 576);
    std::vector<float> audio = Render_Audio_All(tx, Tuned_Audio(0, 10, c.hz));
    std::size_t stop = 0;
    while (tx.segments[stop].kind != SegmentKind::Stop) ++stop;
    const double stopAt = static_cast<double>(Segment_Start_Sample(tx, stop, kRate)) / kRate;
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, 1900, 1100);
    double heardAt = -1;
    float found[kMaxCarriers] = {};
    for (std::size_t at = 0; at < audio.size() && heardAt < 0; at += 400) {
      Notch_Carriers(notch, audio.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(400, audio.size() - at)));
      if (Stop_AroundCarrier(notch)) heardAt = static_cast<double>(at + 400) / kRate;
    }
    EXPECT_EQ(Notched_Carriers(notch, found), 1u);
    if (c.heard) {
      EXPECT_GE(heardAt, stopAt + 2.0);
      EXPECT_LE(heardAt, stopAt + 3.5);
    } else {
      EXPECT_LT(heardAt, 0.0) << "the stop signal began at " << stopAt << " s";
    }
  }
}

// The stream does not depend on how it is cut into calls (the notch and
// the blocks it is found in fall on the same samples).
TEST(CarrierNotch, StreamsAcrossCallsOfAnyLength) {
  std::vector<float> in = Broadcast(576, 0, 10, 1600, 60);
  in.resize(8 * 8000);
  CarrierNotch whole;
  Design_CarrierNotch(whole, kRate);
  Set_CarrierTones(whole, 1900, 1100);
  const std::vector<float> expected = Notch(whole, in, in.size());
  ASSERT_GT(whole.changes, 0u);
  for (const std::size_t chunk : {1u, 255u, 4095u, 4097u, 10000u}) {
    CarrierNotch notch;
    Design_CarrierNotch(notch, kRate);
    Set_CarrierTones(notch, 1900, 1100);
    EXPECT_EQ(Notch(notch, in, chunk), expected) << "chunks of " << chunk;
  }
}

}  // namespace
