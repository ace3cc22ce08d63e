#pragma once

#include "tools/simunit/UnitState.h"

#include <cstddef>
#include <vector>

// The figures of one programming run, read from what the simulated unit saw: every request written
// and every answer read carries the moment it crossed the link.
struct RunFigures
{
    bool complete = false;    // end-of-file record received, every answer read
    std::size_t requests = 0; // erase and program requests written during the run
    double totalMs = 0.0;     // from the erase being armed to the last answer being read
    double requestsPerSecond = 0.0;
    double floorRatio = 0.0;              // total / (2 ms per request): a request and its answer take one frame each
    double answerToRequestMedianUs = 0.0; // an answer read -> the next request written
    double answerToRequestP99Us = 0.0;
    double requestToAnswerMedianUs = 0.0; // a request written -> its answer read
};

// `start` is the moment the erase request was armed; the snapshot is taken after the run.
RunFigures measureRun (const simunit::Snapshot& snapshot, simunit::TimePoint start);

// Nearest-rank percentile (0..100) of `values`; 0 when empty.
double percentile (std::vector<double> values, double p);

// Median and extremes of one figure over several runs.
struct Spread
{
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
};

Spread spreadOf (const std::vector<double>& values);
