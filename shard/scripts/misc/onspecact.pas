{ A special action of a player on an item. PARAMETER1 is the player's index,
  PARAMETER2 the item's index; then either nothing more, or the type and ID
  of the object the action names (PARAMETER3, PARAMETER4), or three words of
  the action's own (PARAMETER3 to PARAMETER5). The demo world only shows
  what it got. }
uses Basic, Vrel, PrimitiveVrel;

var
  Item: TObjectReference;

begin
  Item := GetObjectReference(OTITEM, StrToCard(PARAMETER2));
  Tell(PARAMETER1, 'Special action on item ' + CardToStr(GetObjectID(Item)) + ': [' + PARAMETER3 + '] [' +
    PARAMETER4 + '] [' + PARAMETER5 + ']');
end.
