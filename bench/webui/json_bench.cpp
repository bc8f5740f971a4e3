// How much of a callback is JSON: parsing a request that carries a big row set as a state, writing
// an answer with a big figure, and a 2000 x 2000 heatmap as a typed array vs a JSON number list.
#include <benchmark/benchmark.h>

#include <cmath>

#include "webui/internal.hpp"
#include "webui/typed_array.hpp"
#include "webui/webui.hpp"

using webui::Json;

namespace {

std::string rows_request(int n) {
    Json rows = Json::array();
    // Each row mixes strings, integers and fractions across 12 fields, so a parser meets all of
    // them. The coordinates fill a grid 100 wide: row 250 gets x 50 and y 2.
    for (int i = 0; i < n; ++i)
        rows.push_back(Json{{"point_id", "P" + std::to_string(i)}, {"measurement_no", i}, {"created_at", "2024-05-01 12:00:00"},
                            {"results_plqy", 0.0123 * i}, {"results_peak", 1.55 + i * 1e-5}, {"results_qfls", 1.2}, {"results_nid", 1.4},
                            {"results_pff", 0.84}, {"x_coord", i % 100}, {"y_coord", i / 100}, {"comment", "edge"}, {"sel_state", "all"}});
    // The rows travel as a state and the button click as the only input, so nearly all of the body
    // is row data.
    Json body{{"callback", "3"},
              {"inputs", Json::array({Json{{"id", "btn"}, {"property", "n_clicks"}, {"value", 1}}})},
              {"state", Json::array({Json{{"id", "grid"}, {"property", "rowData"}, {"value", rows}}})},
              {"outputs", Json::array({Json{{"id", "out"}, {"property", "children"}}})}};
    return body.dump();
}

std::vector<double> heat(std::size_t n) {
    std::vector<double> z(n * n);
    // Every 97th value is a gap. As 97 does not divide 2000, the gaps shift from row to row: row 0
    // has one in column 0, while the first in row 1 is index 2037, column 37.
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = (i % 97 == 0) ? NAN : std::sin(double(i) * 0.001) * 100.0;
    return z;
}

void BM_ParseRowsRequest(benchmark::State& st) {
    const std::string body = rows_request(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        // The parsed value is destroyed at the end of each pass, so freeing the rows is part of
        // the measured time.
        Json j = Json::parse(body);
        benchmark::DoNotOptimize(j);
    }
    // Gives the report a rate in bytes per second, which makes the 5000 and 200000 row runs
    // comparable.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(body.size()));
    st.counters["body_MB"] = double(body.size()) / 1e6;
}
BENCHMARK(BM_ParseRowsRequest)->Arg(5000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The framework's own reader (webui::detail::parse_json), used for callback requests.
void BM_FastParseRowsRequest(benchmark::State& st) {
    const std::string body = rows_request(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        // Reads the same body as BM_ParseRowsRequest, so the two results differ only by the
        // parser.
        Json j = webui::detail::parse_json(body);
        benchmark::DoNotOptimize(j);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_FastParseRowsRequest)->Arg(5000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The whole in-process request: checks, parse, dispatch to a callback that reads the rows, answer.
void BM_DispatchRowsRequest(benchmark::State& st) {
    webui::App app(webui::AppConfig{.title = "bench", .session_secret = "bench"});
    // The callback only asks for the number of rows, so the time measured is almost wholly that of
    // the framework around it.
    app.callback({.name = "count", .outputs = {webui::Output("out", "children")}, .inputs = {webui::Input("btn", "n_clicks")},
                  .state = {webui::State("grid", "rowData")}},
                 [](webui::Callback& cb) -> webui::Outputs { return std::to_string(cb.state(0).size()) + " rows"; });
    std::string body = rows_request(static_cast<int>(st.range(0)));
    // The request names callback "3", but this app registers a single callback, so the id is
    // changed to "0". The first match is the callback field, as it comes ahead of the rows in the
    // dumped text, and the length of the body stays the same.
    body.replace(body.find("\"3\""), 3, "\"0\"");
    for (auto _ : st) {
        webui::Response r = app.handle(webui::Request::post_json("/_webui/update", body));
        // An error answer could come back much faster than a real one, so any status but 200 marks
        // the run as failed.
        if (r.status != 200) st.SkipWithError("dispatch failed");
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DispatchRowsRequest)->Arg(5000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_HeatmapTypedArray(benchmark::State& st) {
    const auto z = heat(2000);
    std::size_t bytes = 0;
    for (auto _ : st) {
        // The matrix is encoded inside the loop, so the time covers both the conversion from
        // doubles and the dump.
        Json fig{{"data", Json::array({Json{{"type", "heatmap"}, {"z", webui::typed_matrix(z, 2000, 2000)}}})}};
        std::string s = fig.dump();
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    st.counters["bytes"] = double(bytes);
    // Compression runs once after the loop and is not timed. It covers the matrix alone, without
    // the trace around it.
    st.counters["gzip_bytes"] = double(webui::detail::gzip(Json{{"z", webui::typed_matrix(z, 2000, 2000)}}.dump(), 1).size());
}
BENCHMARK(BM_HeatmapTypedArray)->Unit(benchmark::kMillisecond);

void BM_HeatmapJsonLists(benchmark::State& st) {
    const auto z = heat(2000);
    std::size_t bytes = 0;
    for (auto _ : st) {
        Json rows = Json::array();
        for (std::size_t r = 0; r < 2000; ++r) {
            Json row = Json::array();
            for (std::size_t c = 0; c < 2000; ++c) {
                const double v = z[r * 2000 + c];
                // JSON has no NaN, so a gap is written as null: in row 0, column 97 becomes null
                // and column 1 a number near 0.1.
                row.push_back(std::isnan(v) ? Json(nullptr) : Json(v));
            }
            // Moving hands over the 2000 values of the row without copying them, which would
            // otherwise add to the time.
            rows.push_back(std::move(row));
        }
        Json fig{{"data", Json::array({Json{{"type", "heatmap"}, {"z", std::move(rows)}}})}};
        std::string s = fig.dump();
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    st.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_HeatmapJsonLists)->Unit(benchmark::kMillisecond);

void BM_GzipAnswer(benchmark::State& st) {
    const std::string body = rows_request(5000);
    // The row request stands in as sample text for an answer. It is built once, and the rate below
    // counts its uncompressed bytes.
    for (auto _ : st) benchmark::DoNotOptimize(webui::detail::gzip(body, 1));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_GzipAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
