{ A spell scroll: a double click says which spell it holds and the words
  that cast it once it lies in a spellbook. PARAMETER1 is the scroll's
  index, PARAMETER2 the event, PARAMETER5 the player's index. }
uses Basic, Vrel, PrimitiveVrel;

var
  Spell: String;

begin
  if StrToIntDef(PARAMETER2, -1) <> ETDOUBLECLICKED then
    Exit;
  case GetItemType(GetObjectReference(OTITEM, StrToCard(PARAMETER1))) of
    14: Spell := 'Light source: Quas In Lor';
    15: Spell := 'Dark source: Quas An Lor';
    16: Spell := 'Great light: In Vas Lor';
    17: Spell := 'Light: In Lor';
    18: Spell := 'Healing: Mani';
    19: Spell := 'Fireball: Por Flam';
    20: Spell := 'Create food: In Mani Ylem';
  else
    Spell := 'nothing anyone can read';
  end;
  Tell(PARAMETER5, 'The scroll holds ' + Spell + '.');
end.
