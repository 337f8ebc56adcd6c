// The engine behind the C API: the chain, the lock, the input ring and the devices it composes.
#pragma once

#include <pthread.h>

#include <atomic>

#include "core/chain.h"
#include "io/device.h"
#include "io/ring.h"
#include "vemo.h"

constexpr int STATUS_COUNT = VEMO_STATUS_COUNT;

struct Eng {
    int sr;
    int block;  // frames per device block, at most MAX_BLOCK
    pthread_mutex_t lock;

    Chain chain;      // the parameter block, the frame, the stages and their units
    InputRing ring;   // the input of eng_pull and of the playback thread
    Devices dev;      // the playback and capture threads and their devices

    float L[MAX_BLOCK], R[MAX_BLOCK];  // block buffers of eng_process and eng_pull
    std::atomic<int> blocks;           // blocks run by eng_process and the playback thread
};

