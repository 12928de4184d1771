#include "host/module_status.h"

#include <cstdio>

#include <tinyxml.h>

#include "host/core_version.h"
#include "host/name_escaping.h"

namespace zv {

namespace {

// Signed decimal of the low 32 bits, as the document writes IDs and times.
int Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)); }

}  // namespace

std::string CoreVersionText() {
    char text[100];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", kCoreVersion[0], kCoreVersion[1], kCoreVersion[2], kCoreVersion[3]);
    return text;
}

std::string ModuleStatusDocument(const std::string& executableName, const std::vector<PluginRecord>& plugins) {
    const int coreId = Low32(CORE_ID);
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));

    auto* root = new TiXmlElement("Orvel");
    root->SetAttribute("Delta", 0);
    document.LinkEndChild(root);
    auto* modules = new TiXmlElement("Modules");
    root->LinkEndChild(modules);

    auto* module = new TiXmlElement("Module");
    module->SetAttribute("Name", "Core");
    module->SetAttribute("Version", CoreVersionText());
    module->SetAttribute("ID", coreId);
    modules->LinkEndChild(module);

    auto* self = new TiXmlElement("Plugin");
    // File names escaped as in the log leave only characters XML allows:
    // the printer would write the others as references, and XML 1.0 admits
    // no reference to a control character.
    self->SetAttribute("Filename", zv::EscapedName(executableName));
    self->SetAttribute("Opened", 1);
    self->SetAttribute("OpenCode", 0);
    self->SetAttribute("ID", coreId);
    module->LinkEndChild(self);

    for (const PluginRecord& plugin : plugins) {
        auto* entry = new TiXmlElement("Plugin");
        entry->SetAttribute("Filename", zv::EscapedName(plugin.fileName));
        entry->SetAttribute("Opened", 1);
        entry->SetAttribute("OpenCode", plugin.openCode);
        entry->SetAttribute("LoadTime", Low32(plugin.loadTime));
        entry->SetAttribute("OpenTime", Low32(plugin.openTime));
        entry->SetAttribute("ID", Low32(plugin.info.ID));
        module->LinkEndChild(entry);
    }

    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document.Accept(&printer);
    return printer.Str();
}

}  // namespace zv
