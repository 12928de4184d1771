/*
 * Recognises a module status document by its text and parses it with TinyXML into a
 * ModuleDocument. Failure shows only in the flags: received means the text was not empty, readable
 * that it parsed and has a Modules element under the root. Missing attributes leave the defaults
 * of ModuleRow in place.
 */
#include "module_document.h"

#include <tinyxml.h>

#include <cstring>
#include <string_view>

namespace status_http {

bool LooksLikeModuleDocument(const char* data, size_t length) {
    if (data == nullptr) return false;
    const std::string_view text(data, length);
    // A cheap test without parsing: the text has to begin with the XML declaration, with not even
    // a space before it, and contain the tag written exactly so, without attributes.
    return text.rfind("<?xml", 0) == 0 && text.find("<Modules>") != std::string_view::npos;
}

ModuleDocument ReadModuleDocument(const std::string& text) {
    ModuleDocument document;
    document.received = !text.empty();
    if (text.empty()) return document;
    TiXmlDocument xml;
    xml.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (xml.Error()) return document;
    const TiXmlElement* modules = xml.RootElement() ? xml.RootElement()->FirstChildElement("Modules") : nullptr;
    if (modules == nullptr) return document;
    document.readable = true;
    for (const TiXmlElement* module = modules->FirstChildElement("Module"); module != nullptr;
         module = module->NextSiblingElement("Module")) {
        const char* name = module->Attribute("Name");
        const char* version = module->Attribute("Version");
        if (name != nullptr && std::strcmp(name, "Core") == 0 && version != nullptr) document.coreVersion = version;
        // Plugins of all Module elements go into one list, in document order.
        for (const TiXmlElement* plugin = module->FirstChildElement("Plugin"); plugin != nullptr;
             plugin = plugin->NextSiblingElement("Plugin")) {
            ModuleRow row;
            const char* file = plugin->Attribute("Filename");
            row.file = file != nullptr ? file : "";
            // Shared by the three reads below; each uses it only after its own success, so a
            // missing attribute never picks up the previous one's number.
            int value = 0;
            if (plugin->QueryIntAttribute("ID", &value) == TIXML_SUCCESS) row.id = static_cast<uint32_t>(value);
            if (plugin->QueryIntAttribute("Opened", &value) == TIXML_SUCCESS) row.opened = value != 0;
            if (plugin->QueryIntAttribute("OpenCode", &value) == TIXML_SUCCESS) row.openCode = value;
            int load = 0;
            int open = 0;
            // Both times or neither: a row with only one of them keeps hasTimes false.
            if (plugin->QueryIntAttribute("LoadTime", &load) == TIXML_SUCCESS &&
                plugin->QueryIntAttribute("OpenTime", &open) == TIXML_SUCCESS) {
                row.hasTimes = true;
                row.loadMillis = load;
                row.openMillis = open;
            }
            document.rows.push_back(row);
        }
    }
    return document;
}

}  // namespace status_http
