// The impulse-response file parameter: patch messages in run(), the file loaded in the worker (or in
// a restore the host gives no worker), the path saved through the host's path mapping.
#include "ir_param.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <lv2/atom/util.h>
#include <lv2/core/lv2_util.h>
#include <lv2/patch/patch.h>

#include "ir_file.h"

namespace vemo_lv2 {

namespace {

// What run() or restore() asks of the worker; a load carries the path's bytes after this head.
enum RequestKind : uint32_t { REQUEST_LOAD = 1, REQUEST_NOT_A_PATH = 2, REQUEST_PATH_TOO_LONG = 3 };
struct Request {
    RequestKind kind;
    uint32_t value_bytes; // the value's size as sent
};

// The worker's answer to run(); a response loaded carries its path's bytes after this head.
struct Answer {
    uint64_t generation; // of the load; 0 when nothing was loaded
    uint32_t loaded;
    uint32_t unused;
};

bool is_urid(const LV2_Atom *atom, const IrUrids &u, LV2_URID want)
{
    return atom && atom->type == u.atom_urid && reinterpret_cast<const LV2_Atom_URID *>(atom)->body == want;
}

// Asks the worker to load the value of a patch:Set; the worker reports a value it cannot take, since
// run() may not log. Without a worker, or with the host's queue full, the notify port answers with
// the path playing so that the host shows the file that is heard.
void request_load(IrParam *ir, const LV2_Atom *value)
{
    if (!ir->schedule) {
        ir->announce = true;
        return;
    }
    Request request{REQUEST_LOAD, value ? value->size : 0};
    uint32_t path_bytes = 0;
    if (!value || value->type != ir->urids.atom_path)
        request.kind = REQUEST_NOT_A_PATH;
    else if (value->size > IR_PATH_BYTES)
        request.kind = REQUEST_PATH_TOO_LONG;
    else
        path_bytes = value->size;
    static_assert(sizeof ir->request >= sizeof request + IR_PATH_BYTES);
    std::memcpy(ir->request, &request, sizeof request);
    if (path_bytes) std::memcpy(ir->request + sizeof request, LV2_ATOM_BODY_CONST(value), path_bytes);
    const LV2_Worker_Status status =
        ir->schedule->schedule_work(ir->schedule->handle, sizeof request + path_bytes, ir->request);
    if (status != LV2_WORKER_SUCCESS) ir->announce = true;
}

// A patch:Set of the path playing (empty with none) on the notify port, when it fits.
void write_path(IrParam *ir)
{
    const IrUrids &u = ir->urids;
    LV2_Atom_Forge *forge = &ir->forge;
    // The event, the object, two keys, a URID and the path with its zero and padding.
    const uint32_t needed = 96 + ir->path_bytes;
    if (forge->size - forge->offset < needed) return;
    lv2_atom_forge_frame_time(forge, 0);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(forge, &object, 0, u.patch_set);
    lv2_atom_forge_key(forge, u.patch_property);
    lv2_atom_forge_urid(forge, u.ir);
    lv2_atom_forge_key(forge, u.patch_value);
    lv2_atom_forge_path(forge, ir->path, ir->path_bytes);
    lv2_atom_forge_pop(forge, &object);
    ir->announce = false;
}

void log_error(IrParam *ir, const std::string &message)
{
    lv2_log_error(&ir->logger, "vemo: %s\n", message.c_str());
}

// Reads the file and hands it to the engine; the error's text, or empty with *generation set.
std::string load(IrParam *ir, const std::string &path, uint64_t *generation)
{
    if (path.empty()) return "an empty impulse-response path: the response playing keeps playing";
    if (path.size() >= static_cast<size_t>(IR_PATH_BYTES))
        return "an impulse-response path of " + std::to_string(path.size()) + " bytes: at most " +
               std::to_string(IR_PATH_BYTES - 1) + " are taken";
    try {
        const IrSamples samples = read_ir_file(path);
        // One load at a time, and the path saved is always the response the engine was handed.
        std::lock_guard<std::mutex> lock(ir->load_lock);
        const int result = eng_set_ir(ir->eng, samples.samples.data(), samples.frames, samples.channels, samples.rate);
        if (result != VEMO_OK) return path + ": impulse response: " + vemo_result_text(result);
        ir->loaded_path = path;
        *generation = ++ir->loaded_generation;
        return {};
    } catch (const std::exception &e) {
        return e.what();
    }
}

} // namespace

void ir_init(IrParam *ir, Eng *eng, const LV2_Feature *const *features)
{
    ir->eng = eng;
    ir->map = static_cast<LV2_URID_Map *>(lv2_features_data(features, LV2_URID__map));
    ir->schedule = static_cast<const LV2_Worker_Schedule *>(lv2_features_data(features, LV2_WORKER__schedule));
    lv2_log_logger_init(&ir->logger, ir->map, static_cast<LV2_Log_Log *>(lv2_features_data(features, LV2_LOG__log)));
    if (!ir->map) return;
    const auto id = [ir](const char *uri) { return ir->map->map(ir->map->handle, uri); };
    ir->urids = {id(LV2_ATOM__Path),  id(LV2_ATOM__Object), id(LV2_ATOM__Blank),   id(LV2_ATOM__URID),
                 id(LV2_ATOM__Sequence), id(LV2_PATCH__Set), id(LV2_PATCH__Get), id(LV2_PATCH__property),
                 id(LV2_PATCH__value), id(VEMO_LV2_IR_URI)};
    lv2_atom_forge_init(&ir->forge, ir->map);
}

void ir_run(IrParam *ir)
{
    if (!ir->map) return;
    const IrUrids &u = ir->urids;
    if (ir->control && ir->control->atom.type == u.atom_sequence) {
        LV2_ATOM_SEQUENCE_FOREACH (ir->control, event) {
            if (event->body.type != u.atom_object && event->body.type != u.atom_blank) continue;
            const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
            const LV2_Atom *property = nullptr, *value = nullptr;
            if (object->body.otype == u.patch_get) {
                lv2_atom_object_get(object, u.patch_property, &property, 0);
                // A patch:Get with no property asks for every one.
                if (!property || is_urid(property, u, u.ir)) ir->announce = true;
            } else if (object->body.otype == u.patch_set) {
                lv2_atom_object_get(object, u.patch_property, &property, u.patch_value, &value, 0);
                if (is_urid(property, u, u.ir)) request_load(ir, value);
            }
        }
    }
    if (!ir->notify) return;
    // The host gives the buffer's capacity in its size.
    lv2_atom_forge_set_buffer(&ir->forge, reinterpret_cast<uint8_t *>(ir->notify), ir->notify->atom.size);
    LV2_Atom_Forge_Frame sequence;
    if (!lv2_atom_forge_sequence_head(&ir->forge, &sequence, 0)) return;
    if (ir->announce) write_path(ir);
    lv2_atom_forge_pop(&ir->forge, &sequence);
}

LV2_Worker_Status ir_work(IrParam *ir, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                          uint32_t size, const void *data)
{
    Request request;
    if (size < sizeof request) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&request, data, sizeof request);
    const char *body = static_cast<const char *>(data) + sizeof request;
    Answer answer{0, 0, 0};
    std::string path, error;
    switch (request.kind) {
    case REQUEST_LOAD:
        path.assign(body, strnlen(body, size - sizeof request));
        error = load(ir, path, &answer.generation);
        break;
    case REQUEST_NOT_A_PATH: error = "patch:Set of the cabinet impulse response without an atom:Path value"; break;
    case REQUEST_PATH_TOO_LONG:
        error = "an impulse-response path of " + std::to_string(request.value_bytes) + " bytes: at most " +
                std::to_string(IR_PATH_BYTES - 1) + " are taken";
        break;
    default: return LV2_WORKER_ERR_UNKNOWN;
    }
    if (!error.empty()) {
        log_error(ir, error);
        return respond(handle, sizeof answer, &answer);
    }
    answer.loaded = 1;
    std::vector<char> reply(sizeof answer + path.size() + 1);
    std::memcpy(reply.data(), &answer, sizeof answer);
    std::memcpy(reply.data() + sizeof answer, path.c_str(), path.size() + 1);
    return respond(handle, static_cast<uint32_t>(reply.size()), reply.data());
}

LV2_Worker_Status ir_work_response(IrParam *ir, uint32_t size, const void *data)
{
    Answer answer;
    if (size < sizeof answer) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&answer, data, sizeof answer);
    // A load answered after a later one (a restore's) leaves the later one's path.
    if (answer.loaded && answer.generation > ir->generation) {
        const char *path = static_cast<const char *>(data) + sizeof answer;
        const size_t bytes = strnlen(path, size - sizeof answer);
        if (bytes < static_cast<size_t>(IR_PATH_BYTES)) {
            std::memcpy(ir->path, path, bytes);
            ir->path[bytes] = '\0';
            ir->path_bytes = static_cast<uint32_t>(bytes);
            ir->generation = answer.generation;
        }
    }
    // Loaded or not, the host hears which file plays.
    ir->announce = true;
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status ir_save(IrParam *ir, LV2_State_Store_Function store, LV2_State_Handle handle,
                         const LV2_Feature *const *features)
{
    if (!ir->map) return LV2_STATE_SUCCESS;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(ir->load_lock);
        path = ir->loaded_path;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;
    const auto *map_path = static_cast<const LV2_State_Map_Path *>(lv2_features_data(features, LV2_STATE__mapPath));
    const auto *free_path = static_cast<const LV2_State_Free_Path *>(lv2_features_data(features, LV2_STATE__freePath));
    char *abstract = map_path ? map_path->abstract_path(map_path->handle, path.c_str()) : nullptr;
    const char *value = abstract ? abstract : path.c_str();
    const LV2_State_Status status = store(handle, ir->urids.ir, value, std::strlen(value) + 1, ir->urids.atom_path,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract) {
        if (free_path)
            free_path->free_path(free_path->handle, abstract);
        else
            std::free(abstract); // the state docs' rule for a host without state:freePath
    }
    return status;
}

LV2_State_Status ir_restore(IrParam *ir, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                            const LV2_Feature *const *features)
{
    if (!ir->map) return LV2_STATE_SUCCESS;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *value = retrieve(handle, ir->urids.ir, &size, &type, &flags);
    // A state without a response keeps the one playing: the engine cannot drop a response, and a
    // state of controls alone (a preset) is not meant to change the cabinet's file.
    if (!value) return LV2_STATE_SUCCESS;
    if (type != ir->urids.atom_path) {
        log_error(ir, "the saved impulse response is not an atom:Path; the response playing keeps playing");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    std::string path(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
    const auto *map_path = static_cast<const LV2_State_Map_Path *>(lv2_features_data(features, LV2_STATE__mapPath));
    const auto *free_path = static_cast<const LV2_State_Free_Path *>(lv2_features_data(features, LV2_STATE__freePath));
    if (char *absolute = map_path ? map_path->absolute_path(map_path->handle, path.c_str()) : nullptr) {
        path = absolute;
        if (free_path)
            free_path->free_path(free_path->handle, absolute);
        else
            std::free(absolute);
    }

    // With the host's worker the load runs there and its answer reaches run() as a patch:Set's does.
    const auto *schedule = static_cast<const LV2_Worker_Schedule *>(lv2_features_data(features, LV2_WORKER__schedule));
    if (schedule && path.size() < static_cast<size_t>(IR_PATH_BYTES)) {
        std::vector<char> request(sizeof(Request) + path.size() + 1);
        const Request head{REQUEST_LOAD, static_cast<uint32_t>(path.size() + 1)};
        std::memcpy(request.data(), &head, sizeof head);
        std::memcpy(request.data() + sizeof head, path.c_str(), path.size() + 1);
        if (schedule->schedule_work(schedule->handle, static_cast<uint32_t>(request.size()), request.data()) ==
            LV2_WORKER_SUCCESS)
            return LV2_STATE_SUCCESS;
    }
    // Otherwise here: restore() runs off the audio thread and never beside run().
    uint64_t generation = 0;
    const std::string error = load(ir, path, &generation);
    if (!error.empty()) {
        log_error(ir, error);
        return LV2_STATE_SUCCESS;
    }
    std::memcpy(ir->path, path.c_str(), path.size() + 1);
    ir->path_bytes = static_cast<uint32_t>(path.size());
    ir->generation = generation;
    ir->announce = true;
    return LV2_STATE_SUCCESS;
}

} // namespace vemo_lv2
