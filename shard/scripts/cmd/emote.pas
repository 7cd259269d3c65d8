{ #emote <text>: shows "*Name text*" above the player to everyone around.
  PARAMETER1 is the player's index, PARAMETER2 the text. }
uses Basic, Vrel, PrimitiveVrel;

var
  Player: TObjectReference;
  Text: String;

begin
  Text := Trim(PARAMETER2);
  if Text = '' then
  begin
    Tell(PARAMETER1, 'Usage: #emote <text>');
    Exit;
  end;
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  SendText(TTTEXTABOVE, Player, Player, '*' + GetName(Player) + ' ' + Text + '*', 255, 200, 120);
end.
