// The two displays of the spectrum window, painted on the main thread from
// the frame the drawing thread made (engine/spectrum.h).
#pragma once

#include <QWidget>

#include "engine/spectrum.h"

// Control 9001: the level bar, a green bar on black at the level of the
// last sample, with how often each level came up in the line drawn faintly
// behind it.
class LevelBarView : public QWidget {
 public:
  explicit LevelBarView(QWidget* parent = nullptr);
  // `mirrored`: level 15 at the left, so that the bar runs with a
  // frequency axis on which black lies below white.
  void Set_Levels(const LevelWalk& levels, bool any, bool mirrored = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The slot of the bar for `level`, from the left.
  int Slot_Of(std::uint32_t level) const;

  LevelWalk levels_;
  bool any_ = false;
  bool mirrored_ = false;
};

// The audio spectrum from 0 to 3000 Hz with the black and white markers of
// the input tuning.
class AudioSpectrumView : public QWidget {
 public:
  explicit AudioSpectrumView(QWidget* parent = nullptr);
  void Set_Spectrum(const std::vector<float>& powerDb, const TuningMarkers& markers);
  const std::vector<float>& Spectrum() const { return powerDb_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<float> powerDb_;
  TuningMarkers markers_;
};
