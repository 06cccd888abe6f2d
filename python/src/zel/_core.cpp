// The record's analysis for Python: measurement files read, ISO and Rayleigh fits with their
// uncertainty and placement, the results in the one JSON schema (the same text zeltool fit
// --json writes), the placement planner; and the ProgID registration that starts a server, as
// zeltool call reads it; the ISO widths of a camera frame. Numbers cross as numpy arrays of
// float64; the record keeps them as the program does, in single precision.
#include "app/DocumentInterface.h"
#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "platform/core/MessageSink.h"
#include "platform/dbus/DetachedProcess.h"
#include "platform/dbus/ReplySpin.h"
#include "platform/registry/RegistryKey.h"
#include "record/ImageWidths.h"
#include "record/IsoQuality.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "record/ResultsJson.h"
#include "record/WindowVerdict.h"
#include "tools/Plausibility.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>

namespace py = pybind11;
using namespace zel;

namespace {

struct Record {
    CParameters params;
    std::vector<std::string> notes; // what the reader said of an old file
    // What the file's companion kept (profiles, Rayleigh readings), or why it was refused.
    CompanionFile companion;
    std::string companionRefused;
};

py::array_t<double> Array(const std::vector<float>& values, bool unmeasuredAsNan)
{
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    auto view = out.mutable_unchecked<1>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        view(static_cast<py::ssize_t>(i)) = unmeasuredAsNan && v < 0.0f ? std::nan("") : v;
    }
    return out;
}

std::vector<float> Floats(const py::array_t<double, py::array::c_style | py::array::forcecast>& a,
                          const char* name)
{
    if (a.ndim() != 1) {
        throw py::value_error(std::string(name) + " must be one-dimensional");
    }
    std::vector<float> values;
    auto view = a.unchecked<1>();
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
        values.push_back(static_cast<float>(view(i)));
    }
    return values;
}

Record ReadRecord(const std::string& path)
{
    Record record;
    CollectingMessageSink sink;
    try {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxMeasurementFileBytes);
        LoadMeasurement(bytes, record.params, sink);
        std::string why;
        if (ReadCompanionBeside(path, bytes, record.companion, why) == CompanionRead::refused) {
            record.companionRefused = why;
        }
    } catch (const CFileException& e) {
        PyErr_SetString(PyExc_OSError, (path + ": " + e.what()).c_str());
        throw py::error_already_set();
    } catch (const CArchiveException& e) {
        throw py::value_error(path + ": not a readable measurement file (" + std::string(e.what()) +
                              ")");
    }
    record.notes = sink.notes;
    return record;
}

// An ISO record of hand-taken widths, as zeltool import builds one from a CSV file. Without a
// lens (all three lens values None) the record's fit is that of the measured beam itself.
Record WidthsRecord(const py::array_t<double, py::array::c_style | py::array::forcecast>& z,
                    const py::array_t<double, py::array::c_style | py::array::forcecast>& dx,
                    const py::array_t<double, py::array::c_style | py::array::forcecast>& dy,
                    float wavelength, std::optional<float> focal, std::optional<float> laserLens,
                    std::optional<float> lensHead)
{
    Record record;
    CParameters& p = record.params;
    p.m_lstPosition = Floats(z, "z_mm");
    p.m_lstWidth[0] = Floats(dx, "dx_um");
    p.m_lstWidth[1] = Floats(dy, "dy_um");
    // NaN stands for the record's "not measured", -1, as the arrays give it out.
    for (std::vector<float>& widths : p.m_lstWidth) {
        for (float& w : widths) {
            w = std::isnan(w) ? -1.0f : w;
        }
    }
    if (p.m_lstWidth[0].size() != p.m_lstPosition.size() ||
        p.m_lstWidth[1].size() != p.m_lstPosition.size()) {
        throw py::value_error("z_mm, dx_um and dy_um must have the same length");
    }
    p.m_bWithoutLens = !focal && !laserLens && !lensHead;
    if (!p.m_bWithoutLens && (!focal || !laserLens || !lensHead)) {
        throw py::value_error("a lens has a focal length, a laser-lens and a lens-head distance");
    }
    if (!(wavelength > 0.0f) || !(focal.value_or(1.0f) > 0.0f)) {
        throw py::value_error("the wavelength and the focal length must be above 0");
    }
    if (!(laserLens.value_or(0.0f) >= 0.0f) || !(lensHead.value_or(0.0f) >= 0.0f)) {
        throw py::value_error("distances must not be negative");
    }
    // Without a lens the positions are the fit's own distances: no lens-head offset.
    p.m_fWavelength = wavelength;
    p.m_fFocalLength = focal.value_or(0.0f);
    p.m_fLaserLensDistance = laserLens.value_or(0.0f);
    p.m_fLensScanHeadDistance = lensHead.value_or(0.0f);
    p.m_nLensIndex = 0;
    p.m_wMode = 2;
    return record;
}

// The plan as zeltool plan makes it: every position keeps the beam within the window the record
// implies (or `windowMm` when above 0, else the standard head's).
py::dict Plan(const std::vector<PlannedBeam>& beams, const DocumentData* doc, double windowMm)
{
    std::string source;
    const double window = PlanningWindowMm(doc, windowMm, source);
    const PlacementPlan plan =
        PlanPlacement(beams, kStageTravelMin, kStageTravelMax, kWindowFillsFrom * window);
    py::list planned;
    for (const PlannedBeam& b : beams) {
        py::dict beam;
        beam["waist_stage_mm"] = b.waistStage;
        beam["zr_behind_lens_mm"] = b.rayleigh;
        planned.append(beam);
    }
    py::dict out;
    out["beams"] = planned;
    out["ok"] = plan.ok;
    out["stage_positions_mm"] = plan.stagePositions;
    out["reason"] = plan.reason;
    out["window_mm"] = window;
    out["window_source"] = source;
    return out;
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "Zel's record analysis (fits, uncertainty, placement, planner, .zel files)";
    m.attr("RESULTS_SCHEMA_VERSION") = kResultsSchemaVersion;

    py::class_<Record>(m, "Record")
        .def_property_readonly("positions_mm",
                               [](const Record& r) { return Array(r.params.m_lstPosition, false); })
        .def_property_readonly("widths_x_um",
                               [](const Record& r) { return Array(r.params.m_lstWidth[0], true); })
        .def_property_readonly("widths_y_um",
                               [](const Record& r) { return Array(r.params.m_lstWidth[1], true); })
        .def_property_readonly("wavelength_nm",
                               [](const Record& r) { return r.params.m_fWavelength; })
        .def_property_readonly("laser_lens_mm",
                               [](const Record& r) { return r.params.m_fLaserLensDistance; })
        .def_property_readonly("lens_head_mm",
                               [](const Record& r) { return r.params.m_fLensScanHeadDistance; })
        .def_property_readonly("focal_length_mm",
                               [](const Record& r) { return r.params.m_fFocalLength; })
        .def_property_readonly("mode", [](const Record& r) { return r.params.m_wMode; })
        .def_property_readonly("laser_type",
                               [](const Record& r) { return r.params.m_strLaserType; })
        .def_property_readonly("operator", [](const Record& r) { return r.params.m_strOperator; })
        .def_readonly("notes", &Record::notes)
        .def_property_readonly("companion_refused",
                               [](const Record& r) -> py::object {
                                   if (r.companionRefused.empty()) {
                                       return py::none();
                                   }
                                   return py::str(r.companionRefused);
                               })
        .def(
            "results_json",
            [](const Record& r, bool weighted, bool rayleigh) {
                // As zeltool fit --json: with what the file's companion kept.
                DocumentData doc;
                doc.m_params = r.params;
                doc.m_wCurrentMode = r.params.m_wMode;
                TakeCompanionInto(r.companion, doc);
                return AnalysedResultsJson(doc, weighted, {true, rayleigh});
            },
            py::arg("weighted") = false, py::arg("rayleigh") = true,
            "The results of both methods as zeltool fit --json writes them.")
        .def(
            "plan",
            [](const Record& r, bool weighted, double windowMm) {
                std::vector<PlannedBeam> beams;
                int failed = -1;
                if (!BeamsToPlan(r.params, weighted, beams, failed)) {
                    throw py::value_error(std::string("the ") + (failed == 0 ? "X" : "Y") +
                                          " widths give no fit to plan from");
                }
                DocumentData doc;
                doc.m_params = r.params;
                return Plan(beams, &doc, windowMm);
            },
            py::arg("weighted") = false, py::arg("window_mm") = 0.0);

    m.def("read", &ReadRecord, py::arg("path"), "Reads a .zel measurement file.");
    m.def("widths_record", &WidthsRecord, py::arg("z_mm"), py::arg("dx_um"), py::arg("dy_um"),
          py::arg("wavelength_nm"), py::arg("focal_length_mm") = py::none(),
          py::arg("laser_lens_mm") = py::none(), py::arg("lens_head_mm") = py::none());
    m.def(
        "plan_beam",
        [](double wavelength, double focal, double laserLens, double lensHead, double m2,
           double waistDiameterUm, double waistLocation, double windowMm) {
            if (!(wavelength > 0.0) || !(focal > 0.0) || !(m2 > 0.0) || !(waistDiameterUm > 0.0)) {
                throw py::value_error(
                    "wavelength, focal length, M² and waist diameter must be above 0");
            }
            return Plan({FocusedBeam(wavelength, focal, laserLens, lensHead, m2,
                                     waistDiameterUm / 1000.0, waistLocation)},
                        nullptr, windowMm);
        },
        py::arg("wavelength_nm"), py::arg("focal_length_mm"), py::arg("laser_lens_mm"),
        py::arg("lens_head_mm"), py::arg("m2"), py::arg("waist_diameter_um"),
        py::arg("waist_location_mm"), py::arg("window_mm") = 0.0);

    // The ISO widths of a frame (rows × columns, any number type) as ImageWidthsToJson writes
    // them; a frame that cannot be analysed at all (sizes, pitch, not a number) raises.
    using Image = py::array_t<double, py::array::c_style | py::array::forcecast>;
    m.def(
        "image_widths",
        [](const Image& image, double pixelUm, double pixelYUm, std::optional<Image> dark,
           double fullScale) {
            const auto frameOf = [&](const Image& a) {
                if (a.ndim() != 2) {
                    throw py::value_error("a frame is a 2-D array (rows, columns)");
                }
                ImageFrame f;
                f.height = static_cast<int>(a.shape(0));
                f.width = static_cast<int>(a.shape(1));
                f.pixelUm = pixelUm;
                f.pixelYUm = pixelYUm;
                f.fullScale = fullScale;
                f.pixels = std::span<const double>(a.data(), static_cast<std::size_t>(a.size()));
                return f;
            };
            const ImageFrame frame = frameOf(image);
            std::optional<ImageFrame> darkFrame;
            if (dark) {
                darkFrame = frameOf(*dark);
            }
            ImageWidthsResult r;
            {
                py::gil_scoped_release release;
                r = IsoImageWidths(frame, darkFrame ? &*darkFrame : nullptr);
            }
            if (r.refusalKind == ImageRefusal::badFrame) {
                throw py::value_error(r.refusal);
            }
            return ImageWidthsToJson(r);
        },
        py::arg("image"), py::arg("pixel_um"), py::arg("pixel_y_um") = 0.0,
        py::arg("dark") = py::none(), py::arg("full_scale") = 0.0);

    m.attr("__version__") = ZEL_VERSION;

    // The checks of zeltool fit-csv for values surely typed in another unit: the problem with
    // the likely unit, or an empty text. No focal length: no lens to check.
    m.def(
        "implausible_setup",
        [](float wavelengthNm, std::optional<float> focalMm) {
            return ImplausibleSetUp(wavelengthNm, focalMm, "wavelength_nm", "focal_length_mm");
        },
        py::arg("wavelength_nm"), py::arg("focal_length_mm"));
    m.def(
        "implausible_widths",
        [](const py::array_t<double, py::array::c_style | py::array::forcecast>& widths) {
            return ImplausibleWidths(Floats(widths, "widths"));
        },
        py::arg("widths_um"));
    // What zeltool says when no hive registers the ProgID.
    m.def("unregistered_text",
          [](const std::string& progId) { return UnregisteredClassText(progId); });

    // The ProgID's class registration as zeltool reads it (the user's own, else the machine's):
    // bus name, object path and start command; None when missing.
    m.def("registered_server", [](const std::string& progId) -> py::object {
        RegistryKey key;
        std::string keyName;
        if (progId.empty() || progId.find('\\') != std::string::npos ||
            !OpenClassKey(progId, key, keyName)) {
            return py::none();
        }
        const auto text = [&key](const char* name) {
            return key.QueryString(name).value_or(std::string());
        };
        return py::make_tuple(text("BusName"), text("ObjectPath"), text("StartCommand"));
    });
    // Starts a registered start command detached, split as zeltool call splits it; the pid.
    m.def("start_detached", [](const std::string& command) {
        std::vector<std::string> words;
        std::string error;
        int pid = 0;
        if (!SplitCommandLine(command, words, error) || !StartDetached(words, pid, error)) {
            PyErr_SetString(PyExc_OSError, ("cannot start \"" + command + "\": " + error).c_str());
            throw py::error_already_set();
        }
        return pid;
    });

    // The rule by which a call on the server's peer connection checks for its reply without
    // sleeping (as the C++ client does): window() in seconds, 0 for none; answered(within).
    py::class_<ReplySpin>(m, "ReplySpin")
        .def(py::init<>())
        .def("window",
             [](ReplySpin& spin) { return std::chrono::duration<double>(spin.Window()).count(); })
        .def("answered", &ReplySpin::Answered, py::arg("within_window"));

    // Zel.Document's members as its interface declares them, with their signatures on the
    // plain bus interface: in and out as (name, bus type) pairs, out led by "result" when the
    // member has one.
    m.def("document_interface", [] {
        py::list members;
        for (const InterfaceMember& declared : DocumentInterface()) {
            py::dict member;
            const bool method = declared.kind == InterfaceMemberKind::Method;
            member["name"] = declared.name;
            member["dispid"] = ToDispid(declared.dispid);
            member["kind"] = method ? "method" : "property";
            member["type"] = std::string(1, PlainBusType(declared.type));
            member["writable"] = declared.writable;
            member["fails_on_false"] = declared.failsOnFalse;
            member["takes_path"] = declared.takesPath;
            member["run"] = declared.run;
            member["summary"] = declared.summary;
            py::list in;
            py::list out;
            py::dict units;
            py::dict rayleighUnits;
            if (method && declared.type != VT_EMPTY) {
                out.append(py::make_tuple("result", std::string(1, PlainBusType(declared.type))));
            }
            for (const InterfaceArgument& a : declared.arguments) {
                const auto entry = py::make_tuple(a.name, std::string(1, PlainBusType(a.type)));
                ((a.type & VT_BYREF) != 0 ? out : in).append(entry);
                units[py::str(a.name)] = a.unit;
                if (!a.rayleighUnit.empty()) {
                    rayleighUnits[py::str(a.name)] = a.rayleighUnit;
                }
            }
            member["in"] = in;
            member["out"] = out;
            member["units"] = units; // where the Rayleigh mode differs: in rayleigh_units
            member["rayleigh_units"] = rayleighUnits;
            members.append(member);
        }
        return members;
    });
}
