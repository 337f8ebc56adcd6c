// The cabinet's impulse-response file as an LV2 path parameter: patch messages on the atom ports,
// the file read and handed to the engine by the worker, its path kept in the plugin's state.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <vemo.h>

#include "ports.h"

namespace vemo_lv2 {

struct IrUrids {
    LV2_URID atom_path, atom_object, atom_blank, atom_urid, atom_sequence;
    LV2_URID patch_set, patch_get, patch_property, patch_value;
    LV2_URID ir;
};

struct IrParam {
    Eng *eng = nullptr;
    LV2_URID_Map *map = nullptr;          // none: the atom ports and the state are inert
    const LV2_Worker_Schedule *schedule = nullptr; // none: a patch:Set is refused, a restore loads at once
    IrUrids urids{};
    LV2_Atom_Forge forge{};
    LV2_Log_Logger logger{};
    const LV2_Atom_Sequence *control = nullptr;
    LV2_Atom_Sequence *notify = nullptr;

    // The audio side (run() and work_response()): the path playing as run() knows it.
    char path[IR_PATH_BYTES] = {};
    uint32_t path_bytes = 0;      // without the terminating zero; 0 with no response
    uint64_t generation = 0;      // of that load; an older load's answer is ignored
    bool announce = false;        // run() sends the path on the notify port
    char request[16 + IR_PATH_BYTES] = {}; // a load request as run() hands it to schedule_work

    // The loading side (work(), save(), restore()): what the engine plays, under load_lock.
    std::mutex load_lock;
    std::string loaded_path;
    uint64_t loaded_generation = 0;
};

// Maps the URIDs and takes the features (urid:map, work:schedule, log:log) the host offers.
void ir_init(IrParam *ir, Eng *eng, const LV2_Feature *const *features);

// In run(): takes patch:Set (schedules the load) and patch:Get from the control port and writes the
// answers to the notify port. No allocation, lock or log.
void ir_run(IrParam *ir);

LV2_Worker_Status ir_work(IrParam *ir, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                          uint32_t size, const void *data);
LV2_Worker_Status ir_work_response(IrParam *ir, uint32_t size, const void *data);

LV2_State_Status ir_save(IrParam *ir, LV2_State_Store_Function store, LV2_State_Handle handle,
                         const LV2_Feature *const *features);
LV2_State_Status ir_restore(IrParam *ir, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                            const LV2_Feature *const *features);

} // namespace vemo_lv2
