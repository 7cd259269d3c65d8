/*
 * Holds the fixed tables of what a script can name through its uses clause: for each unit its
 * types, function headers, variables and constants, mostly as Pascal source text. DeclareUnit
 * feeds a unit's entries to the compiler, and FindRunGlobals matches the Vrel constants against a
 * compiled program's globals. The lookups scan the tables from the top and hand out pointers into
 * them, which stay valid because the tables have static storage. The parsing helpers read names
 * and parameters back out of the header texts, so the compiler and the helpers share one source.
 */
#include "script/declarations.h"

#include <algorithm>
#include <cctype>

namespace veyrune::script {
namespace {

// The general types. DWORD and the open arrays are what the packet builders
// and the statics query of the other units are declared with, which is why a
// script must name Basic before Vrel and PrimitiveVrel.
constexpr TypeDecl kBasicTypes[] = {
    {"DWORD", "Cardinal;"},
    {"TArrayOfByte", "Array of Byte;"},
    {"TArrayOfWord", "Array of Word;"},
    {"TArrayOfCardinal", "Array of Cardinal;"},
    {"TArrayOfInteger", "Array of Integer;"},
    {"TArrayOfExtended", "Array of Extended;"},
    {"TArrayOfString", "Array of String;"},
};

// The order matters: TObjectArray is built from TObjectReference, so the record must be declared
// before it. TObjectReference bundles the index and the object type that the Primitive functions
// take as separate values. TEvent is also the result of PrimitiveGetEvent in the PrimitiveVrel
// unit, so that unit depends on this table being declared first. The texts are parsed by the
// script compiler, which means a mistake in them shows up when a script is compiled and not when
// the server is built.
constexpr TypeDecl kVrelTypes[] = {
    {"TObjectReference", "record pobjref: Cardinal; objtype: Integer; end;"},
    {"TObjectArray", "Array of TObjectReference;"},
    {"TEvent", "record evtype, intval: Integer; strval: String; cardval: Cardinal; end;"},
};

// The elements are bare indexes where TObjectArray has records, so an element does not say which
// object type it belongs to. A script has to know the type from the call that made the list, for
// example the ObjectType it passed to PrimitiveListObjects, and hand it on to the functions that
// ask for it.
constexpr TypeDecl kPrimitiveVrelTypes[] = {
    {"TPrimitiveObjectArray", "Array of Cardinal;"},
};

// Headers are kept byte for byte as scripts have always seen them, odd
// spacing included: the compiler parses these texts and quotes the one it
// cannot declare in its error.
constexpr FunctionDecl kBasicFunctions[] = {
    {"function GetSubString(MainString: String; SubStringNumber: Integer): String;"},
    {"function RandomInteger(Limit: Integer): Integer;"},
    {"function CardToStr(Card: Cardinal): String;"},
    {"function StrToCard(Str: String): Cardinal;"},
    {"procedure ScriptSleep(Milliseconds: Cardinal);"},
    {"function GetDate: Cardinal;"},
    {"function GetTimeOfDay: Integer;"},
    {"function ScriptGetTickCount: Cardinal;"},
};

// The first parameter of each is the connection, a plain Cardinal that a page script passes along.
// The headers use just Cardinal and String, which no table here declares, so this unit does not
// depend on Basic or Vrel and can be named without them.
constexpr FunctionDecl kHttpFunctions[] = {
    {"procedure WriteHTML(HTTPConnection: Cardinal; HTML: String);"},
    {"function QueryParameter(HTTPConnection: Cardinal; Name: String): String;"},
    {"function QueryIP(HTTPConnection: Cardinal): String;"},
};

// DeclareUnit adds these one by one in this order and stops at the first one the compiler refuses.
// The helpers below also read them, so a new header needs a single blank between "function" or
// "procedure" and the name, and no parentheses apart from those of the parameter list. Mind the
// parameter order of CheckDistance and CheckLOS: both X values come first, then both Y values,
// then both Z values, not one point after the other. A change to a header also changes what
// existing scripts must pass.
constexpr FunctionDecl kVrelFunctions[] = {
    {"function GetObject(ObjectType: Integer; ID: Cardinal): TObjectReference;"},
    {"function ListObjects(ObjectType: Integer): TObjectArray;"},
    {"function ListObjectsNearLocation(ObjectType: Integer; X, Y: Word; Distance: Cardinal): TObjectArray;"},
    {"function ListObjectsNearLocationAccurate(ObjectType: Integer; X, Y: Word; Z: ShortInt; Distance: Cardinal): TObjectArray;"},
    {"function GetObjectX(ObjectReference: TObjectReference): Word;"},
    {"function GetObjectY(ObjectReference: TObjectReference): Word;"},
    {"function GetObjectZ(ObjectReference: TObjectReference): ShortInt;"},
    {"function GetEvent(NPC: TObjectReference): TEvent;"},
    {"procedure SetEvent(NPC: TObjectReference; EventType: Integer; IntegerValue: Integer; StringValue: String; CardinalValue: Cardinal);"},
    {"procedure EquipItem(ObjectReference, Item: TObjectReference);"},
    {"procedure UnequipItem(ObjectReference, Item: TObjectReference; X, Y: Word; Z: ShortInt);"},
    {"function CreateObject(ObjectType: Integer; TypeID: Cardinal; X, Y: Word; Z: ShortInt): TObjectReference;"},
    {"procedure DeleteObject(ObjectReference: TObjectReference);"},
    {"procedure InsertItem(Item, Container: TObjectReference; X, Y, Amount: Word);"},
    {"procedure OpenContainer(Player, Container: TObjectReference);"},
    {"procedure RemoveItem(Item, Container: TObjectReference; X, Y: Word; Z: ShortInt; Amount: Word);"},
    {"function GetMainContainer(Item: TObjectReference): Cardinal;"},
    {"procedure SetAmount(Item: TObjectReference; Amount: Word);"},
    {"function GetSex(ObjectReference: TObjectReference): Integer;"},
    {"procedure SetColor(Item: TObjectReference; Color: Word);"},
    {"procedure PlayAnimationPrivate(Player: TObjectReference; ObjectReference: TObjectReference; Animation: Integer);"},
    {"procedure PlayAnimation(ObjectReference: TObjectReference; Animation: Integer);"},
    {"function CheckObjectDistance(ObjectReference1, ObjectReference2: TObjectReference): Cardinal;"},
    {"function CheckObjectToCoordinatesDistance(ObjectReference:  TObjectReference; X, Y: Word; Z: ShortInt): Cardinal;"},
    {"function GetObjectXMain(ObjectReference: TObjectReference): Word;"},
    {"function GetObjectYMain(ObjectReference: TObjectReference): Word;"},
    {"function GetObjectZMain(ObjectReference: TObjectReference): ShortInt;"},
    {"procedure PlaySoundEffectPrivate(Player: TObjectReference; SoundEffect: Word);"},
    {"procedure SetLightLevelPrivate(Player: TObjectReference; LightLevel: Byte);"},
    {"function GetAmount(Item: TObjectReference): Word;"},
    {"function GetItemType(Item: TObjectReference): Cardinal;"},
    {"function ListItemsInContainer(Container: TObjectReference): TObjectArray;"},
    {"procedure SendText(TextType: Integer; ObjectReference, Player: TObjectReference; Text: String; R, G, B: Byte);"},
    {"function ListEquippedItems(ObjectReference: TObjectReference): TObjectArray;"},
    {"procedure SetSex(ObjectReference: TObjectReference; Sex: Integer);"},
    {"function GetGraphic(ObjectReference: TObjectReference): Word;"},
    {"procedure SetGraphic(ObjectReference: TObjectReference; Graphic: Word);"},
    {"function GetName(ObjectReference: TObjectReference): String;"},
    {"procedure SetName(ObjectReference: TObjectReference; Name: String);"},
    {"function GetFacing(ObjectReference: TObjectReference): Byte;"},
    {"procedure SetFacing(ObjectReference: TObjectReference; Facing: Byte);"},
    {"function GetStrength(ObjectReference: TObjectReference): Byte;"},
    {"procedure SetStrength(ObjectReference: TObjectReference; Strength: Byte);"},
    {"function GetDexterity(ObjectReference: TObjectReference): Byte;"},
    {"procedure SetDexterity(ObjectReference: TObjectReference; Dexterity: Byte);"},
    {"function GetIntelligence(ObjectReference: TObjectReference): Byte;"},
    {"procedure SetIntelligence(ObjectReference: TObjectReference; Intelligence: Byte);"},
    {"procedure SetCProp(ObjectReference: TObjectReference; Name, StringValue: String; CardinalValue: Cardinal; IntegerValue: Integer);"},
    {"function GetCPropStringValue(ObjectReference: TObjectReference; Name: String): String;"},
    {"function GetCPropCardinalValue(ObjectReference: TObjectReference; Name: String): Cardinal;"},
    {"function GetCPropIntegerValue(ObjectReference: TObjectReference; Name: String): Integer;"},
    {"function CPropExists(ObjectReference: TObjectReference; Name: String): Boolean;"},
    {"procedure EraseCProp(ObjectReference: TObjectReference; Name: String);"},
    {"function RequestInput(Player: TObjectReference): String;"},
    {"procedure SetExperience(ObjectReference: TObjectReference; Experience: Cardinal);"},
    {"procedure SetLevel(ObjectReference: TObjectReference; Level: Byte);"},
    {"procedure SetSkill(ObjectReference: TObjectReference; Skill: Integer; SkillValue: Byte);"},
    {"procedure SetHits(ObjectReference: TObjectReference; Hits: Byte);"},
    {"procedure SetMana(ObjectReference: TObjectReference; Mana: Byte);"},
    {"procedure SetFatigue(ObjectReference: TObjectReference; Fatigue: Byte);"},
    {"procedure SetWeight(Item: TObjectReference; Weight: Word);"},
    {"procedure MoveObject(ObjectReference: TObjectReference; X, Y: Word; Z: ShortInt);"},
    {"procedure SetWeaponSpeed(Weapon: TObjectReference; WeaponSpeed: Integer);"},
    {"procedure SetWeaponDamage(Weapon: TObjectReference; WeaponDamage: Integer);"},
    {"procedure SetArmorStrength(Armor: TObjectReference; ArmorStrength: Integer);"},
    {"procedure SetMoveable(Item: TObjectReference);"},
    {"procedure SetUnmoveable(Item: TObjectReference);"},
    {"procedure SetVisible(Item: TObjectReference);"},
    {"procedure SetInvisible(Item: TObjectReference);"},
    {"procedure SetPrivileged(ObjectReference: TObjectReference);"},
    {"procedure SetUnprivileged(ObjectReference: TObjectReference);"},
    {"procedure SetUnhidden(ObjectReference: TObjectReference);"},
    {"procedure SetHidden(ObjectReference: TObjectReference);"},
    {"procedure SetItemLighting(Item: TObjectReference; Lighting: Byte);"},
    {"procedure Kick(Player: TObjectReference);"},
    {"procedure SetPlayerRealName(Player: TObjectReference; RealName: String);"},
    {"procedure SetPlayerHomepage(Player: TObjectReference; Homepage: String);"},
    {"procedure SetPlayerEMailAddress(Player: TObjectReference; EMailAddress: String);"},
    {"procedure SetPlayerPCInfo(Player: TObjectReference; PCInfo: String);"},
    {"procedure Walk(NPC: TObjectReference; Direction: Byte);"},
    {"procedure Attack(NPC, ObjectReference: TObjectReference);"},
    {"procedure SetDead(Player: TObjectReference);"},
    {"procedure SetAlive(Player: TObjectReference);"},
    {"function GetNPCType(NPC: TObjectReference): Cardinal;"},
    {"function GetExperience(ObjectReference: TObjectReference): Cardinal;"},
    {"function GetLevel(ObjectReference: TObjectReference): Cardinal;"},
    {"function GetSkill(ObjectReference: TObjectReference; Skill: Integer): Byte;"},
    {"function IsOnline(Player: TObjectReference): Boolean;"},
    {"function IsAlive(Player: TObjectReference): Boolean;"},
    {"function GetHits(ObjectReference: TObjectReference): Byte;"},
    {"function GetMana(ObjectReference: TObjectReference): Byte;"},
    {"function GetFatigue(ObjectReference: TObjectReference): Byte;"},
    {"function IsCriminal(ObjectReference: TObjectReference): Boolean;"},
    {"function IsAtWar(Player: TObjectReference): Boolean;"},
    {"function IsContainedIn(Item: TObjectReference): TObjectReference;"},
    {"function IsEquippedBy(Item: TObjectReference): TObjectReference;"},
    {"function GetWeight(Item: TObjectReference): Word;"},
    {"function IsWeapon(Item: TObjectReference): Boolean;"},
    {"function IsArmor(Item: TObjectReference): Boolean;"},
    {"function GetWeaponSpeed(Weapon: TObjectReference): Byte;"},
    {"function GetWeaponDamage(Weapon: TObjectReference): Byte;"},
    {"function GetArmorStrength(Armor: TObjectReference): Byte;"},
    {"function IsMoveable(Item: TObjectReference): Boolean;"},
    {"function IsVisible(Item: TObjectReference): Boolean;"},
    {"function IsPrivileged(ObjectReference: TObjectReference): Boolean;"},
    {"function IsUnhidden(ObjectReference: TObjectReference): Boolean;"},
    {"function IsStackable(Item: TObjectReference): Boolean;"},
    {"function GetItemLighting(Item: TObjectReference): Byte;"},
    {"function GetPlayerRealName(Player: TObjectReference): String;"},
    {"function GetPlayerHomepage(Player: TObjectReference): String;"},
    {"function GetPlayerEMailAddress(Player: TObjectReference): String;"},
    {"function GetPlayerPCInfo(Player: TObjectReference): String;"},
    {"function GetScriptName(ObjectReference: TObjectReference): String;"},
    {"function IsWalkable(Item: TObjectReference): Byte;"},
    {"procedure SetWalkable(Item: TObjectReference; Direction: Byte);"},
    {"procedure OpenOrCloseDoor(Door: TObjectReference; Graphic: Word; XRelative, YRelative: ShortInt);"},
    {"function GetObjectID(ObjectReference: TObjectReference): Cardinal;"},
    {"function ListOnlinePlayers: TObjectArray;"},
    {"function GetColor(Item: TObjectReference): Word;"},
    {"function GetEquipmentByLayer(ObjectReference: TObjectReference; Layer: Byte): TObjectReference;"},
    {"procedure PrintServerMessage(ServerMessage: String);"},
    {"function ObjectExistsByID(ObjectType: Integer; ID: Cardinal): Boolean;"},
    {"function CheckObjectType(ID: Cardinal): Integer;"},
    {"function CheckDistance(X1, X2, Y1, Y2: Word; Z1, Z2: ShortInt): Cardinal;"},
    {"function GetEventType(Event: TEvent): Integer;"},
    {"function GetEventIntegerValue(Event: TEvent): Integer;"},
    {"function GetEventStringValue(Event: TEvent): String;"},
    {"function GetEventCardinalValue(Event: TEvent): Cardinal;"},
    {"procedure SetLightLevel(LightLevel: Byte);"},
    {"function CheckLOS(X1, X2, Y1, Y2: Word; Z1, Z2: ShortInt): Boolean;"},
    {"procedure SetGProp(Name, StringValue: String; CardinalValue: Cardinal; IntegerValue: Integer);"},
    {"function GetGPropStringValue(Name: String): String;"},
    {"function GetGPropCardinalValue(Name: String): Cardinal;"},
    {"function GetGPropIntegerValue(Name: String): Integer;"},
    {"function GPropExists(Name: String): Boolean;"},
    {"procedure EraseGProp(Name: String);"},
    {"procedure SaveWorldState;"},
    {"procedure ShutDown;"},
    {"procedure StartScript(ScriptType: Integer; ScriptName, Parameter1, Parameter2, Parameter3, Parameter4, Parameter5: String);"},
    {"function IsServerActive: Boolean;"},
    {"function IsContainer(Item: TObjectReference): Boolean;"},
    {"function GetPrimitiveObjectReference(ObjectReference: TObjectReference): Cardinal;"},
    {"function GetObjectType(ObjectReference: TObjectReference): Integer;"},
    {"function GetObjectReference(ObjectType: Integer; PrimitiveObjectReference: Cardinal): TObjectReference;"},
    {"procedure PlaySoundEffect(X, Y: Word; SoundEffect: Word);"},
    {"function GetTileGraphic(X, Y: Word): Word;"},
    {"function GetStaticsGraphics(X, Y: Word; Z: ShortInt): TArrayOfWord;"},
    {"function GetDirectionTo(FromX, FromY, ToX, ToY: Word): Byte;"},
    {"function FindItemInContainer(Container: TObjectReference; TypeID: Cardinal; DeepSearch: Boolean): TObjectReference;"},
    {"procedure Unstack(Item: TObjectReference; X, Y: Word; Z: ShortInt; Amount: Word);"},
    {"procedure AddByte(var Packet: TArrayOfByte; Value: Byte);"},
    {"procedure AddWord(var Packet: TArrayOfByte; Value: Word);"},
    {"procedure AddDWord(var Packet: TArrayOfByte; Value: DWord);"},
    {"procedure SendPacket(var Packet: TArrayOfByte; Player: TObjectReference);"},
    {"procedure SetCriminal(ObjectReference: TObjectReference);"},
    {"procedure SetInnocent(ObjectReference: TObjectReference);"},
    {"function GetIP(Player: TObjectReference): String;"},
    {"function ObjectExists(ObjectReference: TObjectReference): Boolean;"},
};

// The twins of the Vrel functions that take object references: the object
// type and the index travel as two values, or the index alone where the type
// is fixed by the parameter's name (Item, Player, NPC, Weapon, Armor, Door,
// Container). IsEquippedByObjectType is the one without a Vrel twin.
constexpr FunctionDecl kPrimitiveVrelFunctions[] = {
    {"function PrimitiveGetObject(ObjectType: Integer; ID: Cardinal): Cardinal;"},
    {"function PrimitiveListObjects(ObjectType: Integer): TPrimitiveObjectArray;"},
    {"function PrimitiveListObjectsNearLocation(ObjectType: Integer; X, Y: Word; Distance: Cardinal): TPrimitiveObjectArray;"},
    {"function PrimitiveListObjectsNearLocationAccurate(ObjectType: Integer; X, Y: Word; Z: ShortInt; Distance: Cardinal): TPrimitiveObjectArray;"},
    {"function PrimitiveGetObjectX(ObjectType: Integer; ObjectReference: Cardinal): Word;"},
    {"function PrimitiveGetObjectY(ObjectType: Integer; ObjectReference: Cardinal): Word;"},
    {"function PrimitiveGetObjectZ(ObjectType: Integer; ObjectReference: Cardinal): ShortInt;"},
    {"function PrimitiveGetEvent(NPC: Cardinal): TEvent;"},
    {"procedure PrimitiveSetEvent(NPC: Cardinal; EventType: Integer; IntegerValue: Integer; StringValue: String; CardinalValue: Cardinal);"},
    {"procedure PrimitiveEquipItem(ObjectType: Integer; ObjectReference, Item: Cardinal);"},
    {"procedure PrimitiveUnequipItem(ObjectType: Integer; ObjectReference, Item: Cardinal; X, Y: Word; Z: ShortInt);"},
    {"function PrimitiveCreateObject(ObjectType: Integer; TypeID: Cardinal; X, Y: Word; Z: ShortInt): Cardinal;"},
    {"procedure PrimitiveDeleteObject(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveInsertItem(Item, Container: Cardinal; X, Y, Amount: Word);"},
    {"procedure PrimitiveOpenContainer(Player, Container: Cardinal);"},
    {"procedure PrimitiveRemoveItem(Item, Container: Cardinal; X, Y: Word; Z: ShortInt; Amount: Word);"},
    {"function PrimitiveGetMainContainer(Item: Cardinal): Cardinal;"},
    {"procedure PrimitiveSetAmount(Item: Cardinal; Amount: Word);"},
    {"function PrimitiveGetSex(ObjectType: Integer; ObjectReference: Cardinal): Integer;"},
    {"procedure PrimitiveSetColor(Item: Cardinal; Color: Word);"},
    {"procedure PrimitivePlayAnimationPrivate(Player: Cardinal; ObjectType: Integer; ObjectReference: Cardinal; Animation: Integer);"},
    {"procedure PrimitivePlayAnimation(ObjectType: Integer; ObjectReference: Cardinal; Animation: Integer);"},
    {"function PrimitiveCheckObjectDistance(ObjectType1: Integer; ObjectReference1: Cardinal; ObjectType2: Integer; ObjectReference2: Cardinal): Cardinal;"},
    {"function PrimitiveCheckObjectToCoordinatesDistance(ObjectType: Integer; ObjectReference: Cardinal; X, Y: Word; Z: ShortInt): Cardinal;"},
    {"function PrimitiveGetObjectXMain(ObjectType: Integer; ObjectReference: Cardinal): Word;"},
    {"function PrimitiveGetObjectYMain(ObjectType: Integer; ObjectReference: Cardinal): Word;"},
    {"function PrimitiveGetObjectZMain(ObjectType: Integer; ObjectReference: Cardinal): ShortInt;"},
    {"procedure PrimitivePlaySoundEffectPrivate(Player: Cardinal; SoundEffect: Word);"},
    {"procedure PrimitiveSetLightLevelPrivate(Player: Cardinal; LightLevel: Byte);"},
    {"function PrimitiveGetAmount(Item: Cardinal): Word;"},
    {"function PrimitiveGetItemType(Item: Cardinal): Cardinal;"},
    {"function PrimitiveListItemsInContainer(Container: Cardinal): TPrimitiveObjectArray;"},
    {"procedure PrimitiveSendText(TextType, ObjectType: Integer; ObjectReference, Player: Cardinal; Text: String; R, G, B: Byte);"},
    {"function PrimitiveListEquippedItems(ObjectType: Integer; ObjectReference: Cardinal): TPrimitiveObjectArray;"},
    {"procedure PrimitiveSetSex(ObjectType: Integer; ObjectReference: Cardinal; Sex: Integer);"},
    {"function PrimitiveGetGraphic(ObjectType: Integer; ObjectReference: Cardinal): Word;"},
    {"procedure PrimitiveSetGraphic(ObjectType: Integer; ObjectReference: Cardinal; Graphic: Word);"},
    {"function PrimitiveGetName(ObjectType: Integer; ObjectReference: Cardinal): String;"},
    {"procedure PrimitiveSetName(ObjectType: Integer; ObjectReference: Cardinal; Name: String);"},
    {"function PrimitiveGetFacing(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"procedure PrimitiveSetFacing(ObjectType: Integer; ObjectReference: Cardinal; Facing: Byte);"},
    {"function PrimitiveGetStrength(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"procedure PrimitiveSetStrength(ObjectType: Integer; ObjectReference: Cardinal; Strength: Byte);"},
    {"function PrimitiveGetDexterity(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"procedure PrimitiveSetDexterity(ObjectType: Integer; ObjectReference: Cardinal; Dexterity: Byte);"},
    {"function PrimitiveGetIntelligence(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"procedure PrimitiveSetIntelligence(ObjectType: Integer; ObjectReference: Cardinal; Intelligence: Byte);"},
    {"procedure PrimitiveSetCProp(ObjectType: Integer; ObjectReference: Cardinal; Name, StringValue: String; CardinalValue: Cardinal; IntegerValue: Integer);"},
    {"function PrimitiveGetCPropStringValue(ObjectType: Integer; ObjectReference: Cardinal; Name: String): String;"},
    {"function PrimitiveGetCPropCardinalValue(ObjectType: Integer; ObjectReference: Cardinal; Name: String): Cardinal;"},
    {"function PrimitiveGetCPropIntegerValue(ObjectType: Integer; ObjectReference: Cardinal; Name: String): Integer;"},
    {"function PrimitiveCPropExists(ObjectType: Integer; ObjectReference: Cardinal; Name: String): Boolean;"},
    {"procedure PrimitiveEraseCProp(ObjectType: Integer; ObjectReference: Cardinal; Name: String);"},
    {"function PrimitiveRequestInput(Player: Cardinal): String;"},
    // Cardinal like the field and SetExperience: a narrower value would cut
    // experience above 65535.
    {"procedure PrimitiveSetExperience(ObjectType: Integer; ObjectReference: Cardinal; Experience: Cardinal);"},
    {"procedure PrimitiveSetLevel(ObjectType: Integer; ObjectReference: Cardinal; Level: Byte);"},
    {"procedure PrimitiveSetSkill(ObjectType: Integer; ObjectReference: Cardinal; Skill: Integer; SkillValue: Byte);"},
    {"procedure PrimitiveSetHits(ObjectType: Integer; ObjectReference: Cardinal; Hits: Byte);"},
    {"procedure PrimitiveSetMana(ObjectType: Integer; ObjectReference: Cardinal; Mana: Byte);"},
    {"procedure PrimitiveSetFatigue(ObjectType: Integer; ObjectReference: Cardinal; Fatigue: Byte);"},
    {"procedure PrimitiveSetWeight(Item: Cardinal; Weight: Word);"},
    {"procedure PrimitiveMoveObject(ObjectType: Integer; ObjectReference: Cardinal; X, Y: Word; Z: ShortInt);"},
    {"procedure PrimitiveSetWeaponSpeed(Weapon: Cardinal; WeaponSpeed: Integer);"},
    {"procedure PrimitiveSetWeaponDamage(Weapon: Cardinal; WeaponDamage: Integer);"},
    {"procedure PrimitiveSetArmorStrength(Armor: Cardinal; ArmorStrength: Integer);"},
    {"procedure PrimitiveSetMoveable(Item: Cardinal);"},
    {"procedure PrimitiveSetUnmoveable(Item: Cardinal);"},
    {"procedure PrimitiveSetVisible(Item: Cardinal);"},
    {"procedure PrimitiveSetInvisible(Item: Cardinal);"},
    {"procedure PrimitiveSetPrivileged(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveSetUnprivileged(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveSetUnhidden(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveSetHidden(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveSetItemLighting(Item: Cardinal; Lighting: Byte);"},
    {"procedure PrimitiveKick(Player: Cardinal);"},
    {"procedure PrimitiveSetPlayerRealName(Player: Cardinal; RealName: String);"},
    {"procedure PrimitiveSetPlayerHomepage(Player: Cardinal; Homepage: String);"},
    {"procedure PrimitiveSetPlayerEMailAddress(Player: Cardinal; EMailAddress: String);"},
    {"procedure PrimitiveSetPlayerPCInfo(Player: Cardinal; PCInfo: String);"},
    {"procedure PrimitiveWalk(NPC: Cardinal; Direction: Byte);"},
    {"procedure PrimitiveAttack(NPC: Cardinal; ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveSetDead(Player: Cardinal);"},
    {"procedure PrimitiveSetAlive(Player: Cardinal);"},
    {"function PrimitiveGetNPCType(NPC: Cardinal): Cardinal;"},
    {"function PrimitiveGetExperience(ObjectType: Integer; ObjectReference: Cardinal): Cardinal;"},
    {"function PrimitiveGetLevel(ObjectType: Integer; ObjectReference: Cardinal): Cardinal;"},
    {"function PrimitiveGetSkill(ObjectType: Integer; ObjectReference: Cardinal; Skill: Integer): Byte;"},
    {"function PrimitiveIsOnline(Player: Cardinal): Boolean;"},
    {"function PrimitiveIsAlive(Player: Cardinal): Boolean;"},
    {"function PrimitiveGetHits(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"function PrimitiveGetMana(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"function PrimitiveGetFatigue(ObjectType: Integer; ObjectReference: Cardinal): Byte;"},
    {"function PrimitiveIsCriminal(ObjectType: Integer; ObjectReference: Cardinal): Boolean;"},
    {"function PrimitiveIsAtWar(Player: Cardinal): Boolean;"},
    {"function PrimitiveIsContainedIn(Item: Cardinal): Cardinal;"},
    {"function PrimitiveIsEquippedBy(Item: Cardinal): Cardinal;"},
    {"function PrimitiveGetWeight(Item: Cardinal): Word;"},
    {"function PrimitiveIsWeapon(Item: Cardinal): Boolean;"},
    {"function PrimitiveIsArmor(Item: Cardinal): Boolean;"},
    {"function PrimitiveGetWeaponSpeed(Weapon: Cardinal): Byte;"},
    {"function PrimitiveGetWeaponDamage(Weapon: Cardinal): Byte;"},
    {"function PrimitiveGetArmorStrength(Armor: Cardinal): Byte;"},
    {"function PrimitiveIsMoveable(Item: Cardinal): Boolean;"},
    {"function PrimitiveIsVisible(Item: Cardinal): Boolean;"},
    {"function PrimitiveIsPrivileged(ObjectType: Integer; ObjectReference: Cardinal): Boolean;"},
    {"function PrimitiveIsUnhidden(ObjectType: Integer; ObjectReference: Cardinal): Boolean;"},
    {"function PrimitiveIsStackable(Item: Cardinal): Boolean;"},
    {"function PrimitiveGetItemLighting(Item: Cardinal): Byte;"},
    {"function PrimitiveGetPlayerRealName(Player: Cardinal): String;"},
    {"function PrimitiveGetPlayerHomepage(Player: Cardinal): String;"},
    {"function PrimitiveGetPlayerEMailAddress(Player: Cardinal): String;"},
    {"function PrimitiveGetPlayerPCInfo(Player: Cardinal): String;"},
    {"function PrimitiveGetScriptName(ObjectType: Integer; ObjectReference: Cardinal): String;"},
    {"function PrimitiveIsWalkable(Item: Cardinal): Byte;"},
    {"procedure PrimitiveSetWalkable(Item: Cardinal; Direction: Byte);"},
    {"procedure PrimitiveOpenOrCloseDoor(Door: Cardinal; Graphic: Word; XRelative, YRelative: ShortInt);"},
    {"function PrimitiveGetObjectID(ObjectType: Integer; ObjectReference: Cardinal): Cardinal;"},
    {"function PrimitiveListOnlinePlayers: TPrimitiveObjectArray;"},
    {"function PrimitiveGetColor(Item: Cardinal): Word;"},
    {"function IsEquippedByObjectType(Item: Cardinal): Integer;"},
    {"function PrimitiveGetEquipmentByLayer(ObjectType: Integer; ObjectReference: Cardinal; Layer: Byte): Cardinal;"},
    {"function PrimitiveIsContainer(Item: Cardinal): Boolean;"},
    {"function PrimitiveFindItemInContainer(Container, TypeID: Cardinal; DeepSearch: Boolean): Cardinal;"},
    {"procedure PrimitiveUnstack(Item: Cardinal; X, Y: Word; Z: ShortInt; Amount: Word);"},
    {"procedure PrimitiveSendPacket(var Packet: TArrayOfByte; Player: Cardinal);"},
    {"procedure PrimitiveSetCriminal(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"procedure PrimitiveSetInnocent(ObjectType: Integer; ObjectReference: Cardinal);"},
    {"function PrimitiveGetIP(Player: Cardinal): String;"},
    {"function PrimitiveObjectExists(ObjectType: Integer; ObjectReference: Cardinal): Boolean;"},
};

// FindRunGlobals looks these five up by their exact spelling to find the slots of a run's
// parameters. An entry renamed here and not there still compiles, but its slot is then not found
// and stays empty. They are Strings, like the five parameters at the end of StartScript's header,
// so a script that wants a number has to convert the text itself.
constexpr VariableDecl kVrelVariables[] = {
    {"PARAMETER1", "String"},
    {"PARAMETER2", "String"},
    {"PARAMETER3", "String"},
    {"PARAMETER4", "String"},
    {"PARAMETER5", "String"},
};

// The list macro is expanded with two helper macros, one for constants with a value and one for
// names without. The # operator turns the name into text exactly as it is spelled in the list, so
// the C++ constant and the script name cannot drift apart. A name without a value is still
// declared to the compiler by DeclareUnit, but FindRunGlobals leaves it out of the preset. The
// helpers are undefined right after the table so that they do not leak into the rest of the file.
constexpr ConstantDecl kConstants[] = {
#define VEYRUNE_ASSIGNED(name, value) {#name, value},
#define VEYRUNE_DECLARED_ONLY(name) {#name, std::nullopt},
    VEYRUNE_SCRIPT_CONSTANTS(VEYRUNE_ASSIGNED, VEYRUNE_DECLARED_ONLY)
#undef VEYRUNE_ASSIGNED
#undef VEYRUNE_DECLARED_ONLY
};

// SYSTEM is named implicitly by every script; the engine's built-ins cover
// it, so it brings nothing of ours but must still be accepted.
constexpr UnitDecl kUnits[] = {
    {"SYSTEM", {}, {}, {}, {}},
    {"BASIC", kBasicTypes, kBasicFunctions, {}, {}},
    {"HTTP", {}, kHttpFunctions, {}, {}},
    {"VREL", kVrelTypes, kVrelFunctions, kVrelVariables, kConstants},
    {"PRIMITIVEVREL", kPrimitiveVrelTypes, kPrimitiveVrelFunctions, {}, {}},
};

// Decides where a name in a header ends: letters, digits and the underscore belong to it, while a
// blank, "(", ":" or ";" stops it. It does not check that a name starts with a letter.
bool IsIdentifierChar(char c) {
  // The cast is needed because isalnum is undefined for negative values other than EOF, which a
  // plain char can hold for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

// The form of std::equal with both ends compares the lengths too, so texts of different length are
// unequal and neither is read past its end. "Vrel" equals "VREL", but "Vrel" does not equal "Vre",
// and two empty texts are equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Both sides are folded byte by byte with the C library's toupper, which is enough for the
    // ASCII names in the tables; outside ASCII the result depends on the C locale. The casts keep
    // negative char values out of toupper.
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

// The span views the static table itself, so it costs no copy and does not expire. The units come
// in table order, which is also the order that FindFunction searches.
std::span<const UnitDecl> Units() { return kUnits; }

// Finds a unit whatever the letter case, because Pascal names ignore case: "Vrel" and "vrel" in a
// uses clause both reach the entry VREL. The pointer refers to the static table and must not be
// freed. A linear scan is enough for a table this short.
const UnitDecl* FindUnit(std::string_view name) {
  for (const UnitDecl& unit : kUnits) {
    if (EqualsIgnoringCase(unit.name, name)) return &unit;
  }
  // Null is an expected answer for a name taken from a script. DeclareUnit turns it into false,
  // which fails the compilation without a message.
  return nullptr;
}

// Unlike FindUnit and FindFunction, this compares with the exact case, so a name must be spelled
// as in the constants list. An empty result has two meanings that a caller cannot tell apart: the
// name is unknown, or it is declared without a value.
std::optional<int32_t> FindConstant(std::string_view name) {
  for (const ConstantDecl& constant : kConstants) {
    // The value is itself optional and is passed on as it is, so the search ends at a name without
    // a value instead of going on to later entries.
    if (constant.name == name) return constant.value;
  }
  return std::nullopt;
}

// Takes the word after the first blank. In "function GetDate: Cardinal;" the blank is at index 8,
// the text from index 9 on is kept, and the name stops at the colon. "procedure SaveWorldState;"
// stops at the semicolon in the same way, so headers without parameters need no case of their own.
// The result is a view into the header and makes no copy.
std::string_view FunctionName(const FunctionDecl& function) {
  std::string_view text = function.header;
  const size_t blank = text.find(' ');
  // A header of one word has no name to give. Without this test, adding 1 to npos would wrap to 0
  // and the keyword itself would be returned as the name.
  if (blank == std::string_view::npos) return {};
  text.remove_prefix(blank + 1);
  // Counts the leading name characters: for "GetSubString(MainString..." it stops at the
  // parenthesis with 12. A second blank after the keyword would stop it at 0 and give an empty
  // name.
  size_t length = 0;
  while (length < text.size() && IsIdentifierChar(text[length])) ++length;
  return text.substr(0, length);
}

// Gives the name in upper case, so that spellings differing just in case lead to the same key: the
// header of PrimitiveKick yields "PRIMITIVEKICK". It returns a string of its own because the
// header is constant text and cannot be changed in place.
std::string BindingName(const FunctionDecl& function) {
  std::string name(FunctionName(function));
  // The loop works on references and so rewrites the copy. As in the comparison above, the cast
  // keeps negative char values away from toupper.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

namespace {

// Removes blanks at both ends by narrowing the view; the text itself is not touched. Tabs and line
// breaks are not removed, which suits headers that are written on one line with plain blanks. A
// text of blanks alone becomes empty, and the empty() tests keep front() and back() from being
// called on it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// Flattens a header's parameter list into one entry per name, in the order of the header. The list
// is split into groups at semicolons, each group into names and type at the colon, and the names
// at commas. "(X, Y: Word; Z: ShortInt)" gives X as Word, Y as Word and Z as ShortInt. This is a
// small reader for the fixed headers above, not a Pascal parser: it knows no default values,
// comments or "const" parameters. Names and types are cut out as views of the header text.
std::vector<ParameterDecl> Parameters(const FunctionDecl& function) {
  std::vector<ParameterDecl> parameters;
  std::string_view text = function.header;
  const size_t open = text.find('(');
  // The first closing parenthesis ends the list, so a type with parentheses inside it would cut
  // the list short; the headers in the tables have none. A function's result type comes after it
  // and is left out of the result.
  const size_t close = text.find(')');
  // A header without a list, such as "function GetDate: Cardinal;", has no parameters and gives an
  // empty vector. The test on the order matters because the length computed next is unsigned and
  // would wrap if the closing parenthesis came first.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return parameters;
  // Takes what lies between the parentheses, without them. For "()" the length is 0, the list is
  // empty and the loop does not run.
  std::string_view list = text.substr(open + 1, close - open - 1);
  while (!list.empty()) {
    const size_t semicolon = list.find(';');
    // For "X, Y: Word; Z: ShortInt" the semicolon is at index 10 and the group is "X, Y: Word". In
    // the last group no semicolon is found, and substr with npos takes all that is left.
    std::string_view group = list.substr(0, semicolon);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
    // list again and the loop would never end.
    list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
    const size_t colon = group.find(':');
    // A group without a colon has no type and is skipped. The list has already moved on at this
    // point, so the continue cannot repeat the same group.
    if (colon == std::string_view::npos) continue;
    // Every group after the first starts with the blank that follows the semicolon. It has to go
    // before the test for "var " below, which looks at the very first characters.
    std::string_view names = Trim(group.substr(0, colon));
    // Trimming also copes with the odd spacing that the headers keep:
    // CheckObjectToCoordinatesDistance has two blanks after its first colon, and the type still
    // comes out as "TObjectReference".
    const std::string_view type = Trim(group.substr(colon + 1));
    // Set once per group, because in Pascal a "var" in front of a group covers each name in it:
    // "var A, B: Word" makes both A and B by reference.
    bool by_reference = false;
    // The blank is part of the test, so a parameter whose name merely starts with "var" is not
    // mistaken for the keyword. The comparison counts case, and the headers write the keyword in
    // lower case, as in "var Packet: TArrayOfByte". For names shorter than four characters substr
    // returns what there is, and the test fails without reading past the end.
    if (names.substr(0, 4) == "var ") {
      by_reference = true;
      // Drops the keyword and its blank, and further blanks if there are any, so "var Packet"
      // leaves "Packet".
      names = Trim(names.substr(4));
    }
    while (!names.empty()) {
      const size_t comma = names.find(',');
      // Each name gets the type and the by-reference mark of its group. For "X1, X2, Y1, Y2: Word"
      // the loop runs four times and adds four entries of type Word. Without a comma, substr with
      // npos takes the whole remaining text as the last name.
      parameters.push_back({Trim(names.substr(0, comma)), type, by_reference});
      // The same guard as for the semicolon: without it npos + 1 would wrap to 0 and the last name
      // would be added again without end. Trimming the rest here also lets a trailing comma
      // followed by blanks end the loop instead of adding an empty name.
      names = comma == std::string_view::npos ? std::string_view() : Trim(names.substr(comma + 1));
    }
  }
  return parameters;
}

// Searches the functions of all units in table order, whether or not a script has named the unit,
// and returns the first match. The name is read out of each header again on every call, so a
// caller that needs many lookups does better to keep the pointer, which stays valid. Null means
// that no unit declares the name.
const FunctionDecl* FindFunction(std::string_view name) {
  for (const UnitDecl& unit : kUnits) {
    for (const FunctionDecl& function : unit.functions) {
      // Because case is ignored, a name from BindingName finds a header just as the spelling in a
      // script does: "SETHIDDEN" and "SetHidden" both lead to the header of SetHidden. The whole
      // name has to match, so "SetHidden" does not find PrimitiveSetHidden.
      if (EqualsIgnoringCase(FunctionName(function), name)) return &function;
    }
  }
  return nullptr;
}

}  // namespace veyrune::script
