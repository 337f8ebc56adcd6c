// The built bundle seen through lilv, the way a plugin host sees it: a world that reads only the
// build's bundle folder (LV2_PATH), and the plugin in it.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include "ports.h"
#include "testkit/emulator.h"

constexpr const char *LV2_CORE = "http://lv2plug.in/ns/lv2core#";

struct Lv2World {
    LilvWorld *world = nullptr;
    const LilvPlugin *plugin = nullptr;
    std::vector<LilvNode *> nodes; // freed with the world

    Lv2World()
    {
        setenv("LV2_PATH", VEMO_LV2_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode *uri = node(VEMO_LV2_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    }
    ~Lv2World()
    {
        for (LilvNode *n : nodes) lilv_node_free(n);
        lilv_world_free(world);
    }
    Lv2World(const Lv2World &) = delete;
    Lv2World &operator=(const Lv2World &) = delete;

    LilvNode *node(const std::string &uri)
    {
        nodes.push_back(lilv_new_uri(world, uri.c_str()));
        return nodes.back();
    }
    LilvNode *core(const char *name) { return node(std::string(LV2_CORE) + name); }

    const LilvPort *port(const char *symbol)
    {
        LilvNode *sym = lilv_new_string(world, symbol);
        const LilvPort *p = lilv_plugin_get_port_by_symbol(plugin, sym);
        lilv_node_free(sym);
        return p;
    }
};

// A URID map for lilv's state functions: URIs numbered from 1 in the order first asked for.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) -> LV2_URID {
                         auto &ids = static_cast<UridMap *>(h)->ids;
                         auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
                         return it->second;
                     }};
    LV2_URID id(const char *uri) { return map.map(this, uri); }
};
