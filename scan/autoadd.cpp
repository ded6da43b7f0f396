// -a auto: the add of each scan decided from what the scan says of
// itself.  1024 when it is CT (the DICOM modality in the converter's
// sidecar, or a BIDS sidecar beside a NIfTI file) and its values reach
// -500 or below (Hounsfield units), else 0; a scan that says nothing is
// judged by its values alone, and its row warns "add guessed".
#include "step.h"
#include "scanlist.h"

#include <nlohmann/json.hpp>

std::string modalityof(const std::string &json)
{
    // Parsed without exceptions: a file that is not JSON is discarded.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return "";
    auto m = j.find("Modality");
    if (m == j.end() || !m->is_string())
        return "";
    return m->get<std::string>();
}

std::string sidecarof(const std::string &nii)
{
    std::string text, path = sidecarname(nii);
    if (path.empty() || !readtext(path, &text))
        return "";
    return modalityof(text);
}

void chooseadd(const std::string &modality, scanstate *s, niiview *v)
{
    bool ct = modality.empty() || modality == "CT";
    bool hu = ct && importbelow(v->h, v->data.get(), -500);
    v->add = hu ? 1024 : 0;
    v->hu = hu;
    if (modality.empty())
        s->warnings.push_back(warnline(w_addguessed));
    s->log += say("add: %d (%s, %s)\n", (int)v->add,
                  modality.empty() ? "nothing says what the scan is" : modality.c_str(),
                  hu ? "values reach -500 or below" : ct ? "no value reaches -500" : "not CT");
}

void decidehu(scanstate *s, niiview *v)
{
    // An add of 1024 to values that never reach -500 (an MR scan, or CT
    // stored with air at 0) is no Hounsfield unit made non-negative.
    if (v->add != 1024)
        return;
    v->hu = importbelow(v->h, v->data.get(), -500);
    if (!v->hu)
        s->log += "window: the picture's own (no value reaches -500: not CT in Hounsfield units)\n";
}
