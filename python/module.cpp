// _vemo: the engine for Python on numpy arrays, over the C API and the command line's host library.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vemo.h>

#include "batch_names.h"
#include "engine.h"
#include "errors.h"
#include "presets.h"
#include "render.h"

namespace py = pybind11;

namespace {

// Goes through JSON text, so Python gets plain dicts and lists of its own, with the keys in the
// order ordered_json kept.
py::object from_json(const nlohmann::ordered_json &j) { return py::module_::import("json").attr("loads")(j.dump()); }

// Every built-in preset as its file would give it, with every parameter (selectors by name).
py::object preset_list()
{
    // Built anew on each call, so a caller may change the returned list without affecting the next
    // one.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Preset &p : builtin_presets()) all.push_back(preset_to_json(p));
    return from_json(all);
}

// Composes the preset with its overrides and issues the warnings before it returns. Where warnings
// are errors, render_one therefore stops before any rendering. Needs the interpreter lock, as
// warn_all calls into Python.
Preset checked_setting(const std::string &preset, const std::vector<std::string> &sets)
{
    Warnings warnings;
    const Preset p = compose_preset(preset, sets, warnings);
    warn_all(warnings);
    return p;
}

py::dict render_one(const std::string &in, const std::string &out, const std::string &preset,
                    const std::vector<std::string> &sets, int block, double tail, const std::string &bits,
                    const std::string &ir)
{
    check_block(block);
    check_tail(tail);
    RenderOptions o;
    o.in = in;
    o.out = out;
    o.preset = preset;
    o.sets = sets;
    o.block = block;
    o.tail = tail;
    // An empty string means the caller chose no format: 24 is filled in, and bits_given stays
    // false so that the default can be told from an explicit "24".
    o.bits = bits.empty() ? "24" : bits;
    o.bits_given = !bits.empty();
    o.ir = ir;
    const Preset p = checked_setting(preset, sets);
    RenderResult r;
    {
        // The render works on C++ copies of the arguments, so other Python threads can run
        // meanwhile. The scope ends before the dict is built, which needs the lock again.
        py::gil_scoped_release unlocked;
        r = render_file(o, p, false);
    }
    py::dict d;
    d["input"] = in;
    d["output"] = out;
    d["rate"] = r.rate;
    d["frames"] = r.run.output_frames;
    d["input_frames"] = r.run.input_frames;
    d["peak_dbfs"] = to_dbfs(r.run.peak);
    d["format"] = r.format;
    d["summary"] = render_summary(o, p, r);
    return d;
}

} // namespace

PYBIND11_MODULE(_vemo, m)
{
    m.doc() = "The vemo engine on numpy arrays (the package vemo wraps this module).";
    // Static because the translator below is a lambda without captures and can reach just objects
    // of static lifetime.
    static py::exception<CliError> error(m, "Error", PyExc_ValueError);
    // With both bases, Python code can catch an unknown name as Error, as ValueError through
    // Error, or as KeyError.
    const py::tuple bases = py::make_tuple(error, py::handle(PyExc_KeyError));
    // Held for the life of the process: the module keeps its reference.
    static PyObject *parameter_error = PyErr_NewException("vemo.ParameterError", bases.ptr(), nullptr);
    if (!parameter_error) throw py::error_already_set();
    m.attr("ParameterError") = py::handle(parameter_error);
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const UnknownParameter &u) {
            PyErr_SetString(parameter_error, u.what());
        } catch (const CliError &c) {
            PyErr_SetString(error.ptr(), c.what());
        }
    });

    // No call guard releases the interpreter lock here: the methods do it themselves, after the
    // part of their work that touches Python objects. Rate and block are read-only because the
    // engine was created for them.
    py::class_<PyEngine>(m, "Engine")
        .def(py::init<int, int>(), py::arg("sample_rate"), py::arg("block") = 256)
        .def("get", &PyEngine::get, py::arg("name"))
        .def("set", &PyEngine::set, py::arg("name"), py::arg("value"))
        .def("load_preset", &PyEngine::load_preset, py::arg("name_or_path"))
        .def("load_ir", &PyEngine::load_ir, py::arg("path"))
        .def("reset", &PyEngine::reset)
        .def("start_at_once", &PyEngine::start_at_once)
        .def("_process", &PyEngine::process, py::arg("x"), py::arg("tail_max"))
        .def("status", &PyEngine::status)
        .def_property_readonly("sample_rate", &PyEngine::rate)
        .def_property_readonly("block", &PyEngine::block);

    m.def("params", [] { return from_json(params_json()); },
          "Every parameter as `vemo params --json` lists it: index, name, default, min, max, unit, read_as, "
          "meaning, values.");
    m.def("presets", &preset_list, "The built-in presets, each with every parameter.");
    // Runs the same composition as a render without touching audio, so a bad preset or override
    // shows up early; returns the composed preset's name.
    m.def("check_setting", [](const std::string &preset, const std::vector<std::string> &sets) {
        return checked_setting(preset, sets).name;
    }, py::arg("preset"), py::arg("sets"));
    m.def("batch_outputs", &batch_outputs, py::arg("inputs"), py::arg("out_dir"));
    m.def("render_file", &render_one, py::arg("input"), py::arg("output"), py::arg("preset") = "",
          py::arg("sets") = std::vector<std::string>(), py::arg("block") = 256, py::arg("tail") = 30.0,
          py::arg("bits") = "", py::arg("ir") = "");
    // Taken from a default-built RenderOptions, so it follows a change of the default there.
    m.attr("TAIL_SECONDS") = RenderOptions{}.tail;
    m.attr("interface_version") = vemo_version();
    m.attr("__version__") = VEMO_PROJECT_VERSION;
}
