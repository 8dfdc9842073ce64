// The Python module `quorum`: quorum.Tracker over numpy frames (H x W x 3
// BGR as cv2 gives them, or H x W grey), used as cv2's trackers are.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <iostream>

#include "quorum/tracker.h"

namespace py = pybind11;

namespace {

// A header over the array's pixels; no copy. Rows may be strided, pixels not.
cv::Mat frameView(const py::handle& object)
{
    if (!py::isinstance<py::array>(object))
        throw py::value_error("frame must be a numpy array, got " + std::string(py::str(py::type::of(object))));
    const py::array array = py::reinterpret_borrow<py::array>(object);
    if (!array.dtype().is(py::dtype::of<std::uint8_t>()))
        throw py::value_error("frame must have dtype uint8, got " + std::string(py::str(array.dtype())));
    if (array.ndim() != 2 && !(array.ndim() == 3 && (array.shape(2) == 3 || array.shape(2) == 1)))
        throw py::value_error("frame must be H x W (grey) or H x W x 3 (BGR), got " + std::to_string(array.ndim()) +
                              " dimensions" +
                              (array.ndim() == 3 ? " with " + std::to_string(array.shape(2)) + " channels" : ""));
    const int channels = array.ndim() == 3 ? static_cast<int>(array.shape(2)) : 1;
    // Strides count bytes and a sample is one byte, so a packed BGR frame has strides(1) of 3 and
    // strides(2) of 1. Taking every other column of it makes strides(1) 6, which cv::Mat cannot
    // describe.
    const bool compactPixels = array.strides(1) == channels && (array.ndim() == 2 || array.strides(2) == 1);
    // Padding after a row is fine: a 100-pixel-wide crop of a 640-wide BGR frame steps 1920 bytes
    // for rows of 300. A step shorter than the row is refused, which also catches the negative one
    // of a vertically flipped array before it is cast to size_t.
    if (!compactPixels || array.strides(0) < array.shape(1) * channels)
        throw py::value_error("frame must be contiguous within its rows (use numpy.ascontiguousarray)");
    // The view borrows the array's memory, so the caller's argument has to stay alive as long as
    // the view is used.
    return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), CV_8UC(channels),
                   const_cast<void*>(array.data()), static_cast<size_t>(array.strides(0)));
}

// (x, y, w, h) is a rectangle; four (x, y) pairs are the target's corners.
bool readRect(const py::handle& box, cv::Rect2d& rect)
{
    py::sequence s = py::reinterpret_borrow<py::sequence>(box);
    if (s.size() != 4)
        return false;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        const py::object item = s[i];
        // A nested pair, or an item without __float__, means this is not the (x, y, w, h) form.
        // Returning false sends init on to readPolygon, which raises the error if the corners do
        // not fit either.
        if (py::isinstance<py::sequence>(item) || py::isinstance<py::array>(item) || !py::hasattr(item, "__float__"))
            return false;
        v[i] = py::float_(item).cast<double>();
    }
    // Written only once all four items have converted, so a false return leaves rect untouched.
    rect = cv::Rect2d(v[0], v[1], v[2], v[3]);
    return true;
}

// Keeps the corners in the order given and does not check how many there are; Tracker::init
// refuses fewer than three.
std::vector<cv::Point2d> readPolygon(const py::handle& box)
{
    std::vector<cv::Point2d> points;
    for (const py::handle corner : py::reinterpret_borrow<py::sequence>(box)) {
        if (!py::isinstance<py::sequence>(corner) && !py::isinstance<py::array>(corner))
            throw py::value_error("box must be (x, y, w, h) or a sequence of (x, y) corners");
        const py::sequence xy = py::reinterpret_borrow<py::sequence>(corner);
        if (xy.size() != 2)
            throw py::value_error("each corner must be an (x, y) pair");
        try {
            points.emplace_back(py::float_(xy[0]).cast<double>(), py::float_(xy[1]).cast<double>());
        } catch (const py::error_already_set&) {
            // Replaces Python's own conversion error, so that bad coordinates raise ValueError
            // like the other checks here.
            throw py::value_error("corner coordinates must be numbers");
        }
    }
    return points;
}

// Keeps the last result beside the tracker, because update returns only the found flag and the
// box, while Python reads polygon and confidence afterwards as properties.
struct PyTracker {
    quorum::Tracker tracker;
    quorum::Result last;

    static quorum::Tracker::Options options(const std::string& config, const std::map<std::string, std::string>& values,
                                            bool reference, bool diagnostics, unsigned seed)
    {
        quorum::Tracker::Options o;
        o.configFile = config;
        o.values = values;
        o.reference = reference;
        // This is the C++ stream: reassigning sys.stdout in Python does not redirect these lines.
        o.diagnostics = diagnostics ? &std::cout : nullptr;
        o.seed = seed;
        return o;
    }

    PyTracker(const std::string& config, const std::map<std::string, std::string>& values, bool reference,
              bool diagnostics, unsigned seed)
        : tracker(options(config, values, reference, diagnostics, seed))
    {
    }

    void init(const py::handle& frame, const py::handle& box)
    {
        // The frame and the box are read from Python objects while the GIL is held; only the
        // tracker's own work, on plain C++ data, runs without it.
        const cv::Mat view = frameView(frame);
        if (!py::isinstance<py::sequence>(box) && !py::isinstance<py::array>(box))
            throw py::value_error("box must be (x, y, w, h) or a sequence of (x, y) corners");
        cv::Rect2d rect;
        if (readRect(box, rect)) {
            py::gil_scoped_release unlocked;
            tracker.init(view, rect);
        } else {
            const std::vector<cv::Point2d> polygon = readPolygon(box);
            py::gil_scoped_release unlocked;
            tracker.init(view, polygon);
        }
        // Reached only after a successful start. A refused one throws above, and polygon and
        // confidence go on showing the earlier update.
        last = quorum::Result();
    }

    py::tuple update(const py::handle& frame)
    {
        const cv::Mat view = frameView(frame);
        {
            // The inner block takes the GIL back before the tuple is built. An exception from the
            // tracker also leaves through it, so the GIL is held when the translator sets the
            // Python error.
            py::gil_scoped_release unlocked;
            last = tracker.update(view);
        }
        // When found is false the box is (0, 0, 0, 0), since the library leaves it at its default.
        return py::make_tuple(last.found, py::make_tuple(last.box.x, last.box.y, last.box.width, last.box.height));
    }

    // Gives four (0, 0) corners between init and the first update, because init resets the stored
    // result.
    py::list polygon() const
    {
        py::list corners;
        for (const cv::Point2f& p : last.polygon)
            corners.append(py::make_tuple(p.x, p.y));
        return corners;
    }
};

}  // namespace

PYBIND11_MODULE(quorum, m)
{
    m.doc() = "Quorum single-object visual tracker";
    m.attr("__version__") = quorum::version();

    // An exception of another type leaves the lambda again, and pybind11 then tries the
    // translators registered before this one.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const quorum::Error& e) {
            // A call in the wrong order becomes RuntimeError; refused input becomes ValueError,
            // the type frameView and readPolygon raise themselves.
            if (e.code() == quorum::Error::Code::NotInitialized)
                PyErr_SetString(PyExc_RuntimeError, e.what());
            else
                PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    py::class_<PyTracker>(m, "Tracker",
                          "Tracker(config='', values={}, reference=False, diagnostics=False, seed=1)\n\n"
                          "config: configuration file; values: keys set on top of it as strings;\n"
                          "reference: the exact reference configuration; diagnostics: print the\n"
                          "tracker's diagnostic lines on standard output; seed: of its random draws.")
        .def(py::init<const std::string&, const std::map<std::string, std::string>&, bool, bool, unsigned>(),
             py::arg("config") = "", py::arg("values") = std::map<std::string, std::string>(),
             py::arg("reference") = false, py::arg("diagnostics") = false, py::arg("seed") = 1u)
        .def("init", &PyTracker::init, py::arg("frame"), py::arg("box"),
             "Starts on a uint8 frame from (x, y, w, h) or the target's four (x, y) corners.")
        .def("update", &PyTracker::update, py::arg("frame"),
             "Returns (found, (x, y, w, h)) for the next frame; see polygon and confidence.")
        .def_property_readonly("polygon", &PyTracker::polygon,
                               "The last update's four corners, clockwise from the top-left.")
        .def_property_readonly("confidence", [](const PyTracker& t) { return t.last.confidence; },
                               "The last update's confidence, 0..1.")
        .def_property_readonly("initialized", [](const PyTracker& t) { return t.tracker.initialized(); });
}
